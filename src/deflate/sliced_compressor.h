// The one implementation of Compressor, over a DEFLATE library's engine.
//
// zlib and ISA-L count bytes in 32 bits and differ in how they signal a
// completed flush; an engine hides both behind one call, and
// SlicedCompressor does the 64-bit slicing, the totals and the status
// mapping once for both.  An engine is a plain class (no virtual calls):
//
//   EngineStep run(const uint8_t* in, uint32_t in_len, uint8_t* out,
//                  uint32_t out_len, FlushMode flush);   // out_len > 0
//   void restart();   // a new stream, same level, same memory
#ifndef TABWEAVE_DEFLATE_SLICED_COMPRESSOR_H
#define TABWEAVE_DEFLATE_SLICED_COMPRESSOR_H

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "deflate/compressor.h"

namespace tabweave {

struct EngineStep {
  uint32_t consumed = 0;
  uint32_t produced = 0;
  // Sync: all input given was taken and the flush is complete.
  // Finish: the final block has been written out completely.
  bool done = false;
  bool failed = false;
};

namespace sliced_detail {

// Output offers smaller than this go through a staging area: zlib repeats its
// flush marker forever when it is never given room for one (6 bytes).
constexpr size_t STAGE_SIZE = 256;
constexpr size_t MIN_SLICE = 4096;

}  // namespace sliced_detail

template <class Engine>
class SlicedCompressor final : public Compressor {
 public:
  // Engine is built from `engine_args`; library calls see at most `slice`
  // bytes of input and of output (between MIN_SLICE and COMPRESSOR_SLICE).
  template <class... EngineArgs>
  explicit SlicedCompressor(size_t slice, EngineArgs&&... engine_args)
      : engine_(std::forward<EngineArgs>(engine_args)...),
        slice_(slice < sliced_detail::MIN_SLICE ? sliced_detail::MIN_SLICE : slice) {
    if (slice_ > COMPRESSOR_SLICE) slice_ = COMPRESSOR_SLICE;
  }

  bool restart() override {
    engine_.restart();
    total_in_ = 0;
    total_out_ = 0;
    stage_begin_ = 0;
    stage_end_ = 0;
    sync_done_ = false;
    finished_ = false;
    return true;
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
      // Only the last slice of the input carries the caller's flush.
      const FlushMode mode = last_slice ? flush : FlushMode::None;
      const size_t out_room = output_len - out_pos;
      const bool staged = out_room < sliced_detail::STAGE_SIZE;
      uint8_t* target = staged ? stage_.data() : output + out_pos;
      const size_t out_slice = staged ? sliced_detail::STAGE_SIZE : (out_room < slice_ ? out_room : slice_);

      const EngineStep step =
          engine_.run(input + in_pos, static_cast<uint32_t>(in_slice), target,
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
        if (mode == FlushMode::Finish) {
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
  Engine engine_;
  size_t slice_;
  std::array<uint8_t, sliced_detail::STAGE_SIZE> stage_{};
  size_t stage_begin_ = 0;
  size_t stage_end_ = 0;
  bool sync_done_ = false;
  bool finished_ = false;
};

}  // namespace tabweave

#endif
