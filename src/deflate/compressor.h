// One raw DEFLATE stream (no zlib/gzip header or trailer).
//
// Levels 1-3 use Intel ISA-L when the build found it (much faster on
// worksheet XML); levels 4-9, and every level without ISA-L, use zlib.
#ifndef TABWEAVE_DEFLATE_COMPRESSOR_H
#define TABWEAVE_DEFLATE_COMPRESSOR_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tabweave {

// None: take input without ending a block, so that a piece fed in several
// calls compresses as one text; its last call ends with Sync or Finish.
enum class FlushMode { None, Sync, Finish };

enum CompressStatus : int {
  COMPRESS_OK = 0,
  COMPRESS_BUF_ERROR = 1,   // no progress possible; never a failure
  COMPRESS_STREAM_END = 2,  // finish complete
  COMPRESS_ERROR = 3,       // internal fault
};

class Compressor {
 public:
  virtual ~Compressor() = default;

  // Compresses from `input` into `output` with `flush`.  Advances the running
  // totals; callers read total_in()/total_out() before and after each call.
  // Any input and output sizes are accepted (64-bit): implementations whose
  // library counts in 32 bits feed and drain in slices.
  //
  // A call returns only when the output space is full or all input has been
  // consumed and the flush is complete (Sync: ends with 00 00 FF FF; Finish:
  // COMPRESS_STREAM_END; None: all input taken, output possibly held back).  A Sync call without new input after a completed
  // flush, or with no output space, returns COMPRESS_BUF_ERROR.
  virtual CompressStatus compress(const uint8_t* input, size_t input_len, uint8_t* output,
                                  size_t output_len, FlushMode flush) = 0;

  // Starts a new stream at the same level in the memory this one holds, so
  // that a worker encoding chunk after chunk allocates its compressor once;
  // the new stream's bytes are those a fresh compressor would make.  False
  // when this compressor cannot start over: the caller makes a new one.
  virtual bool restart() { return false; }

  uint64_t total_in() const { return total_in_; }
  uint64_t total_out() const { return total_out_; }

 protected:
  uint64_t total_in_ = 0;
  uint64_t total_out_ = 0;
};

// DEFLATE levels run from 1 (fastest) to MAX_LEVEL (smallest).
inline constexpr uint32_t MAX_LEVEL = 9;

// A fresh stream at `level` (1..MAX_LEVEL).  Throws InternalFault if the
// library cannot create one.
std::unique_ptr<Compressor> make_compressor(uint32_t level);

// A compressor for a new stream at `level`, given the one the same caller
// used before at that level (or null): that one restarted when it can be,
// so that its memory is allocated once, else a new one.  A factory that
// tests put in place of make_compressor's choice is asked every time.
std::unique_ptr<Compressor> renew_compressor(std::unique_ptr<Compressor> previous,
                                             uint32_t level);

// True when levels 1-3 are served by ISA-L in this build.
bool compressor_uses_isal();

// The library behind a stream.
enum class CompressorBackend { Zlib, Isal };

// Largest piece of input or output handed to the library in one call; zlib
// and ISA-L count in 32 bits.
inline constexpr size_t COMPRESSOR_SLICE = size_t{1} << 30;

// A stream on a given backend (nullptr for Isal when this build has none),
// whose library calls see at most `slice` bytes of input and of output (at
// least 4,096).  Tests use it to cover both libraries and the slicing.
std::unique_ptr<Compressor> make_compressor_on(CompressorBackend backend, uint32_t level,
                                               size_t slice = COMPRESSOR_SLICE);
// The zlib stream for any level, 1-3 included (compressor_zlib.cpp).
std::unique_ptr<Compressor> make_zlib_compressor(uint32_t level,
                                                 size_t slice = COMPRESSOR_SLICE);
// The ISA-L stream for levels 1-3, or nullptr when this build has no ISA-L
// (compressor_isal.cpp).
std::unique_ptr<Compressor> make_isal_compressor(uint32_t level,
                                                 size_t slice = COMPRESSOR_SLICE);

}  // namespace tabweave

#endif
