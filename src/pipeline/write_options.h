// What a caller chooses for one write besides the workbook's content.
#ifndef TABWEAVE_PIPELINE_WRITE_OPTIONS_H
#define TABWEAVE_PIPELINE_WRITE_OPTIONS_H

#include <cstdint>

namespace tabweave {

// Asked on the caller's thread, between chunks and at least every
// INTERRUPT_POLL_MS while the caller waits, whether the user wants the write
// stopped.  The host supplies it; the writer itself knows no host.
struct InterruptPoll {
  bool (*poll)(void* context) = nullptr;
  void* context = nullptr;

  bool requested() const { return poll != nullptr && poll(context); }
};

inline constexpr int INTERRUPT_POLL_MS = 40;

// Run on the caller's thread when the new file is complete and closed but
// does not yet replace the destination: the last moment at which the call
// can still fail and leave the old file as it was.  The host raises what it
// has to say about the write here (a warning may become an error), and
// takes a last look for an interrupt.  False: the user stopped the write,
// which then ends with a Cancelled error; an exception ends it as well.
// Either way the new file is dropped.
struct BeforeReplace {
  bool (*run)(void* context) = nullptr;
  void* context = nullptr;

  bool proceed() const { return run == nullptr || run(context); }
};

// Chunks hold about this many bytes of the sheet's text bound
// (rows_text_bound), a few times the text they really make: small enough
// that the few in flight, each holding its compressed output and described
// text, cost little memory and the work spreads over the threads, large
// enough that the per-chunk costs (a compressor restart, a flush, matches
// lost at the boundary, a hand-over) stay small.
inline constexpr uint64_t CHUNK_BOUND_TARGET = uint64_t{2} << 20;

struct WriteOptions {
  // Worker threads for compression; 0 means one per processor available.
  // Capped at the processors available.  The file's bytes do not depend on it.
  uint32_t threads = 0;
  InterruptPoll interrupt;
  BeforeReplace before_replace;
  // The chunk size (see CHUNK_BOUND_TARGET); tests shrink it to cut small
  // tables into many chunks.  Part of what decides the file's bytes.
  uint64_t chunk_bound_target = CHUNK_BOUND_TARGET;
  // Whether the archive marks its entries as regular files of mode 0644,
  // so that unzip extracts files everyone can read; without it they carry
  // no mode and unzip extracts them with none. The one-sheet routine's
  // archive is fixed byte for byte and keeps them without.
  bool readable_entries = false;
};

}  // namespace tabweave

#endif
