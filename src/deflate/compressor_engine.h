// The DEFLATE libraries behind Compressor, reduced to one call each.
//
// zlib and ISA-L count bytes in 32 bits and differ in how they signal a
// completed flush; an engine hides both.  Compressor (compressor.cpp) does
// the 64-bit slicing, the totals and the status mapping once for all.
#ifndef TABWEAVE_DEFLATE_COMPRESSOR_ENGINE_H
#define TABWEAVE_DEFLATE_COMPRESSOR_ENGINE_H

#include <cstdint>
#include <memory>

namespace tabweave {

enum class EngineFlush { None, Sync, Finish };

struct EngineStep {
  uint32_t consumed = 0;
  uint32_t produced = 0;
  // Sync: all input given was taken and the flush is complete.
  // Finish: the final block has been written out completely.
  bool done = false;
  bool failed = false;
};

class DeflateEngine {
 public:
  virtual ~DeflateEngine() = default;
  // out_len is never 0.
  virtual EngineStep run(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len,
                         EngineFlush flush) = 0;
};

// Raw DEFLATE streams (window 32 KiB, no header or trailer).  Throw
// InternalFault when the library cannot set one up.
std::unique_ptr<DeflateEngine> make_zlib_engine(uint32_t level);
// nullptr when this build has no ISA-L.  `level` is 1..3.
std::unique_ptr<DeflateEngine> make_isal_engine(uint32_t level);

}  // namespace tabweave

#endif
