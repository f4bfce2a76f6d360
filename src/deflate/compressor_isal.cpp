// The ISA-L engine for levels 1-3 (much faster on worksheet XML), in builds
// that found ISA-L.
#include "deflate/compressor.h"

#ifdef TABWEAVE_HAVE_ISAL

#include <isa-l/igzip_lib.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "deflate/sliced_compressor.h"

namespace tabweave {

namespace {

struct FreeDeleter {
  void operator()(uint8_t* p) const noexcept { std::free(p); }
};

// ISA-L levels above 0 need a caller-owned work area of a level-specific size.
uint32_t isal_level_for(uint32_t level) {
  uint32_t isal_level = level < 1 ? 1 : level;
  if (isal_level > ISAL_DEF_MAX_LEVEL) isal_level = ISAL_DEF_MAX_LEVEL;
  return isal_level;
}

size_t level_buffer_size(uint32_t isal_level) {
  switch (isal_level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
#ifdef ISAL_DEF_LVL3_DEFAULT
    case 3:
      return ISAL_DEF_LVL3_DEFAULT;
#endif
    default:
      return 0;
  }
}

class IsalEngine {
 public:
  explicit IsalEngine(uint32_t level) {
    isal_deflate_init(&stream_);
    const uint32_t isal_level = isal_level_for(level);
    const size_t buffer_size = level_buffer_size(isal_level);
    if (buffer_size > 0) {
      level_buffer_.reset(static_cast<uint8_t*>(std::malloc(buffer_size)));
      if (!level_buffer_) throw std::bad_alloc();
    }
    stream_.level = isal_level;
    stream_.level_buf = level_buffer_.get();
    stream_.level_buf_size = static_cast<uint32_t>(buffer_size);
    stream_.gzip_flag = IGZIP_DEFLATE;
    stream_.end_of_stream = 0;
    stream_.flush = NO_FLUSH;
  }
  IsalEngine(const IsalEngine&) = delete;
  IsalEngine& operator=(const IsalEngine&) = delete;

  void restart() {
    // Keeps the level and its work area; the hash tables are cleared when
    // the new stream starts.
    isal_deflate_reset(&stream_);
    stream_.end_of_stream = 0;
    stream_.flush = NO_FLUSH;
  }

  EngineStep run(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len,
                 FlushMode flush) {
    stream_.next_in = const_cast<uint8_t*>(in);
    stream_.avail_in = in_len;
    stream_.next_out = out;
    stream_.avail_out = out_len;
    stream_.flush = flush == FlushMode::Sync ? SYNC_FLUSH : NO_FLUSH;
    stream_.end_of_stream = flush == FlushMode::Finish ? 1 : 0;
    const int rc = isal_deflate(&stream_);

    EngineStep step;
    step.consumed = in_len - stream_.avail_in;
    step.produced = out_len - stream_.avail_out;
    if (rc != COMP_OK) {
      step.failed = true;
      return step;
    }
    if (flush == FlushMode::Finish) {
      step.done = stream_.internal_state.state == ZSTATE_END;
    } else if (flush == FlushMode::Sync) {
      // isal_deflate returns early only when the output is full; with room
      // left and no input the empty stored block has been written.
      step.done = stream_.avail_in == 0 && stream_.avail_out > 0;
    }
    return step;
  }

 private:
  isal_zstream stream_{};
  std::unique_ptr<uint8_t, FreeDeleter> level_buffer_;
};

}  // namespace

std::unique_ptr<Compressor> make_isal_compressor(uint32_t level, size_t slice) {
  return std::make_unique<SlicedCompressor<IsalEngine>>(slice, level);
}

}  // namespace tabweave

#else

namespace tabweave {

std::unique_ptr<Compressor> make_isal_compressor(uint32_t, size_t) { return nullptr; }

}  // namespace tabweave

#endif
