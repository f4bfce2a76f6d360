#include "deflate/compressor.h"

#include <array>
#include <atomic>
#include <cstring>

#include "deflate/compressor_engine.h"

namespace tabweave {

namespace {

// Output offers smaller than this go through a staging area: zlib repeats its
// flush marker forever when it is never given room for one (6 bytes).
constexpr size_t STAGE_SIZE = 256;
constexpr size_t MIN_SLICE = 4096;

class SlicedCompressor final : public Compressor {
 public:
  SlicedCompressor(std::unique_ptr<DeflateEngine> engine, size_t slice)
      : engine_(std::move(engine)), slice_(slice < MIN_SLICE ? MIN_SLICE : slice) {
    if (slice_ > COMPRESSOR_SLICE) slice_ = COMPRESSOR_SLICE;
  }

  CompressStatus compress(const uint8_t* input, size_t input_len, uint8_t* output,
                          size_t output_len, FlushMode flush) override {
    if (input_len > 0) sync_done_ = false;  // new input needs a new flush
    size_t in_pos = 0;
    size_t out_pos = 0;
    bool progress = false;
    for (;;) {
      // Bytes already produced into the staging area go out first.
      if (stage_begin_ < stage_end_) {
        size_t n = stage_end_ - stage_begin_;
        if (n > output_len - out_pos) n = output_len - out_pos;
        if (n > 0) {
          std::memcpy(output + out_pos, stage_.data() + stage_begin_, n);
          stage_begin_ += n;
          out_pos += n;
          total_out_ += n;
          progress = true;
        }
        if (stage_begin_ < stage_end_) return COMPRESS_OK;  // output full
      }
      if (in_pos == input_len) {
        if (flush == FlushMode::None) return progress ? COMPRESS_OK : COMPRESS_BUF_ERROR;
        if (flush == FlushMode::Finish && finished_) return COMPRESS_STREAM_END;
        if (flush == FlushMode::Sync && sync_done_) {
          return progress ? COMPRESS_OK : COMPRESS_BUF_ERROR;
        }
      }
      if (out_pos == output_len) return progress ? COMPRESS_OK : COMPRESS_BUF_ERROR;

      size_t in_slice = input_len - in_pos;
      const bool last_slice = in_slice <= slice_;
      if (!last_slice) in_slice = slice_;
      const EngineFlush mode = !last_slice || flush == FlushMode::None ? EngineFlush::None
                               : flush == FlushMode::Sync                ? EngineFlush::Sync
                                                                         : EngineFlush::Finish;
      const size_t out_room = output_len - out_pos;
      const bool staged = out_room < STAGE_SIZE;
      uint8_t* target = staged ? stage_.data() : output + out_pos;
      const size_t out_slice = staged ? STAGE_SIZE : (out_room < slice_ ? out_room : slice_);

      const EngineStep step =
          engine_->run(input + in_pos, static_cast<uint32_t>(in_slice), target,
                       static_cast<uint32_t>(out_slice), mode);
      if (step.failed) return COMPRESS_ERROR;
      in_pos += step.consumed;
      total_in_ += step.consumed;
      if (staged) {
        stage_begin_ = 0;
        stage_end_ = step.produced;
      } else {
        out_pos += step.produced;
        total_out_ += step.produced;
      }
      if (step.consumed > 0 || step.produced > 0) progress = true;
      if (step.done && last_slice && in_pos == input_len) {
        if (mode == EngineFlush::Finish) {
          finished_ = true;
        } else {
          sync_done_ = true;
        }
      } else if (step.consumed == 0 && step.produced == 0) {
        return progress ? COMPRESS_OK : COMPRESS_BUF_ERROR;
      }
    }
  }

 private:
  std::unique_ptr<DeflateEngine> engine_;
  size_t slice_;
  std::array<uint8_t, STAGE_SIZE> stage_{};
  size_t stage_begin_ = 0;
  size_t stage_end_ = 0;
  bool sync_done_ = false;
  bool finished_ = false;
};

// What tests put in place of make_compressor's choice (declared for them in
// their support headers, not in ours).
using CompressorFactory = std::unique_ptr<Compressor> (*)(uint32_t level);
std::atomic<CompressorFactory> factory_for_testing{nullptr};

}  // namespace

void set_compressor_factory_for_testing(CompressorFactory factory);

std::unique_ptr<Compressor> make_compressor_on(CompressorBackend backend, uint32_t level,
                                               size_t slice) {
  std::unique_ptr<DeflateEngine> engine =
      backend == CompressorBackend::Isal ? make_isal_engine(level) : make_zlib_engine(level);
  if (!engine) return nullptr;
  return std::make_unique<SlicedCompressor>(std::move(engine), slice);
}

std::unique_ptr<Compressor> make_zlib_compressor(uint32_t level) {
  return make_compressor_on(CompressorBackend::Zlib, level);
}

bool compressor_uses_isal() {
#ifdef TABWEAVE_HAVE_ISAL
  return true;
#else
  return false;
#endif
}

std::unique_ptr<Compressor> make_compressor(uint32_t level) {
  if (CompressorFactory factory = factory_for_testing.load(std::memory_order_acquire)) {
    return factory(level);
  }
  if (compressor_uses_isal() && level >= 1 && level <= 3) {
    return make_compressor_on(CompressorBackend::Isal, level);
  }
  return make_zlib_compressor(level);
}

void set_compressor_factory_for_testing(CompressorFactory factory) {
  factory_for_testing.store(factory, std::memory_order_release);
}

}  // namespace tabweave
