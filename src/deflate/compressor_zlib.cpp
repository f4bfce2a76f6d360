// The zlib engine: any level, and every level in a build without ISA-L.
#include <zlib.h>

#include <memory>
#include <new>

#include "common/internal_fault.h"
#include "deflate/sliced_compressor.h"

namespace tabweave {

namespace {

class ZlibEngine {
 public:
  explicit ZlibEngine(int level) {
    // Negative window bits: raw DEFLATE, no zlib header or Adler-32 trailer.
    const int rc = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Out of memory is reported as such, not as a broken invariant.
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw InternalFault("zlib deflateInit2 failed");
  }
  ~ZlibEngine() { deflateEnd(&stream_); }
  ZlibEngine(const ZlibEngine&) = delete;
  ZlibEngine& operator=(const ZlibEngine&) = delete;

  void restart() {
    // Keeps the window and hash tables allocated; the level and strategy
    // stay those of deflateInit2.
    if (deflateReset(&stream_) != Z_OK) throw InternalFault("zlib deflateReset failed");
  }

  EngineStep run(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len,
                 FlushMode flush) {
    stream_.next_in = const_cast<Bytef*>(in);
    stream_.avail_in = in_len;
    stream_.next_out = out;
    stream_.avail_out = out_len;
    const int mode = flush == FlushMode::None   ? Z_NO_FLUSH
                     : flush == FlushMode::Sync ? Z_SYNC_FLUSH
                                                  : Z_FINISH;
    const int rc = deflate(&stream_, mode);

    EngineStep step;
    step.consumed = in_len - stream_.avail_in;
    step.produced = out_len - stream_.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      step.failed = true;
      return step;
    }
    if (flush == FlushMode::Finish) {
      step.done = rc == Z_STREAM_END;
    } else if (flush == FlushMode::Sync) {
      // zlib returns with room left only once the flush marker is out; a
      // Z_BUF_ERROR here means the flush was already complete.
      step.done = stream_.avail_in == 0 && stream_.avail_out > 0;
    }
    return step;
  }

 private:
  z_stream stream_{};
};

}  // namespace

std::unique_ptr<Compressor> make_zlib_compressor(uint32_t level, size_t slice) {
  // The writer hands on levels 1..MAX_LEVEL only (write_workbook lowers the
  // rest).
  return std::make_unique<SlicedCompressor<ZlibEngine>>(slice, static_cast<int>(level));
}

}  // namespace tabweave
