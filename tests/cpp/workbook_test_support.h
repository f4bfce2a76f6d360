// Helpers shared by the writer tests: raw inflate, a small ZIP reader,
// temporary directories and column builders.
#ifndef TABWEAVE_TESTS_WORKBOOK_TEST_SUPPORT_H
#define TABWEAVE_TESTS_WORKBOOK_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive_test_support.h"
#include "writer/compressor.h"
#include "xml/column.h"

namespace tabweave {
namespace testing_support {

using archive_test::le16;
using archive_test::le32;
using archive_test::read_file;
using archive_test::reference_crc;
using archive_test::TempDir;

// Inflates a raw DEFLATE stream.  `complete` reports whether the stream ended
// with a final block (bytes after it make the inflate throw).
inline std::string raw_inflate(std::string_view data, bool* complete = nullptr) {
  archive_test::Inflated result = archive_test::inflate_raw(data);
  if (complete != nullptr) *complete = result.ended;
  return std::move(result.text);
}

struct ZipMember {
  size_t local_offset = 0;
  uint16_t version = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::string name;
  std::string data;
};

struct ZipArchive {
  std::vector<ZipMember> members;
  size_t central_offset = 0;
  size_t central_size = 0;
  uint16_t end_entry_count = 0;
};

// Walks the local headers from offset 0, then checks the end record.
inline ZipArchive parse_zip(const std::string& file) {
  ZipArchive zip;
  size_t at = 0;
  while (at + 4 <= file.size() && le32(file, at) == 0x04034B50u) {
    ZipMember m;
    m.local_offset = at;
    m.version = le16(file, at + 4);
    m.flags = le16(file, at + 6);
    m.method = le16(file, at + 8);
    m.time = le16(file, at + 10);
    m.date = le16(file, at + 12);
    m.crc = le32(file, at + 14);
    m.compressed_size = le32(file, at + 18);
    m.uncompressed_size = le32(file, at + 22);
    const uint16_t name_len = le16(file, at + 26);
    const uint16_t extra_len = le16(file, at + 28);
    m.name = file.substr(at + 30, name_len);
    const size_t data_at = at + 30 + name_len + extra_len;
    m.data = file.substr(data_at, m.compressed_size);
    at = data_at + m.compressed_size;
    zip.members.push_back(std::move(m));
  }
  zip.central_offset = at;
  if (file.size() < 22) throw std::runtime_error("no end record");
  const size_t end = file.size() - 22;
  if (le32(file, end) != 0x06054B50u) throw std::runtime_error("bad end record");
  zip.end_entry_count = le16(file, end + 10);
  zip.central_size = le32(file, end + 12);
  if (le32(file, end + 16) != zip.central_offset) throw std::runtime_error("bad cd offset");
  return zip;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Restores the default compressor when a test ends, pass or fail.
struct CompressorFactoryGuard {
  explicit CompressorFactoryGuard(CompressorFactory factory) {
    set_compressor_factory_for_testing(factory);
  }
  ~CompressorFactoryGuard() { set_compressor_factory_for_testing(nullptr); }
  CompressorFactoryGuard(const CompressorFactoryGuard&) = delete;
  CompressorFactoryGuard& operator=(const CompressorFactoryGuard&) = delete;
};

// A compressor that always reports an error.
class FailingCompressor : public Compressor {
 public:
  CompressStatus compress(const uint8_t*, size_t, uint8_t*, size_t, FlushMode) override {
    return COMPRESS_ERROR;
  }
};

inline std::unique_ptr<Compressor> make_failing_compressor(uint32_t) {
  return std::make_unique<FailingCompressor>();
}

// A stand-in compressor whose output is known exactly: every call takes all
// its input, and the output is the input followed by a 4-byte trailer
// ("\0\0\xFF\xFF" for sync, "END!" for finish) added by the first flushing
// call, handed out in pieces as large as the space offered allows.  It never
// holds back less than it could deliver, so a call that fills the space
// leaves bytes pending.  Records the smallest space offered, the number of
// calls and the number of calls that filled the space offered.
struct CopyingStats {
  static inline std::atomic<size_t> min_offered{SIZE_MAX};
  static inline std::atomic<size_t> calls{0};
  static inline std::atomic<size_t> full_calls{0};
  static void reset() {
    min_offered = SIZE_MAX;
    calls = 0;
    full_calls = 0;
  }
};

class CopyingCompressor : public Compressor {
 public:
  CompressStatus compress(const uint8_t* input, size_t input_len, uint8_t* output,
                          size_t output_len, FlushMode flush) override {
    ++CopyingStats::calls;
    size_t seen = CopyingStats::min_offered.load();
    while (output_len < seen && !CopyingStats::min_offered.compare_exchange_weak(seen, output_len)) {
    }
    if (input_len > 0) {
      pending_.append(reinterpret_cast<const char*>(input), input_len);
      total_in_ += input_len;
    }
    if (!trailer_added_ && flush != FlushMode::None) {
      pending_.append(flush == FlushMode::Sync ? std::string_view("\0\0\xFF\xFF", 4)
                                               : std::string_view("END!", 4));
      trailer_added_ = true;
    }
    const size_t n = std::min(output_len, pending_.size() - sent_);
    std::memcpy(output, pending_.data() + sent_, n);
    sent_ += n;
    total_out_ += n;
    if (n > 0 && n == output_len) ++CopyingStats::full_calls;
    if (flush == FlushMode::Finish && sent_ == pending_.size()) return COMPRESS_STREAM_END;
    return n == 0 ? COMPRESS_BUF_ERROR : COMPRESS_OK;
  }

 private:
  std::string pending_;
  size_t sent_ = 0;
  bool trailer_added_ = false;
};

inline std::unique_ptr<Compressor> make_copying_compressor(uint32_t) {
  return std::make_unique<CopyingCompressor>();
}

inline Column text_column(const std::vector<std::string>& cells,
                          const std::vector<bool>& missing = {}) {
  TextCells text;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i < missing.size() && missing[i]) {
      text.push_missing();
    } else {
      text.push(cells[i]);
    }
  }
  return Column::of_text(std::move(text));
}

}  // namespace testing_support
}  // namespace tabweave

#endif
