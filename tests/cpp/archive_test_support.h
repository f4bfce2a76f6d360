// Helpers for every test that reads what the writer produced: the one raw
// inflater, little-endian readers, the one ZIP reader with the layout a
// package must have, temporary directories and files, and the one runner of
// external commands (unzip, Python readers).
#ifndef TABWEAVE_TESTS_ARCHIVE_TEST_SUPPORT_H
#define TABWEAVE_TESTS_ARCHIVE_TEST_SUPPORT_H

#include <zlib.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_test_support.h"

namespace tabweave {
namespace testing_support {

// --- raw DEFLATE ------------------------------------------------------------

// Inflates raw DEFLATE and hands each piece of output to `sink(data, size)`;
// returns whether a final block was seen.  A stream without one (what a
// sync-flushed piece gives) is inflated as far as it goes; bytes after the
// final block throw.  Inputs of any size are fed in slices zlib can count.
template <typename Sink>
bool inflate_raw_into(std::string_view data, Sink&& sink) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  std::vector<unsigned char> buf(1 << 20);
  constexpr size_t SLICE = size_t{1} << 30;
  size_t fed = 0;
  bool ended = false;
  for (;;) {
    if (zs.avail_in == 0 && fed < data.size()) {
      const size_t n = std::min(SLICE, data.size() - fed);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      zs.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    sink(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    if (rc == Z_STREAM_END) {
      ended = true;
      const bool trailing = zs.avail_in != 0 || fed < data.size();
      inflateEnd(&zs);
      if (trailing) throw std::runtime_error("bytes after the final block");
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == data.size()) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      inflateEnd(&zs);
      throw std::runtime_error("inflate failed");
    }
  }
  if (!ended) inflateEnd(&zs);
  return ended;
}

struct Inflated {
  std::string text;
  bool ended = false;  // a final block was seen
};

inline Inflated inflate_raw(std::string_view data) {
  Inflated result;
  result.ended = inflate_raw_into(
      data, [&](const char* bytes, size_t n) { result.text.append(bytes, n); });
  return result;
}

// zlib's CRC-32, the reference for ours.
inline uint32_t reference_crc(std::string_view data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t at = 0; at < data.size();) {
    const size_t n = std::min<size_t>(data.size() - at, size_t{1} << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), static_cast<uInt>(n));
    at += n;
  }
  return static_cast<uint32_t>(crc);
}

// --- little-endian fields ---------------------------------------------------

inline uint64_t le(std::string_view s, size_t at, size_t width) {
  if (at + width > s.size()) throw std::out_of_range("le: past the end");
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) {
    v |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + i])) << (8 * i);
  }
  return v;
}
inline uint16_t le16(std::string_view s, size_t at) { return static_cast<uint16_t>(le(s, at, 2)); }
inline uint32_t le32(std::string_view s, size_t at) { return static_cast<uint32_t>(le(s, at, 4)); }
inline uint64_t le64(std::string_view s, size_t at) { return le(s, at, 8); }

// --- ZIP ----------------------------------------------------------------------

// Fixed sizes of the classic ZIP records (without their names).
inline constexpr size_t LOCAL_HEADER_SIZE = 30;
inline constexpr size_t CENTRAL_HEADER_SIZE = 46;
inline constexpr size_t END_RECORD_SIZE = 22;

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
    m.name = file.substr(at + LOCAL_HEADER_SIZE, name_len);
    const size_t data_at = at + LOCAL_HEADER_SIZE + name_len + extra_len;
    m.data = file.substr(data_at, m.compressed_size);
    at = data_at + m.compressed_size;
    zip.members.push_back(std::move(m));
  }
  zip.central_offset = at;
  if (file.size() < END_RECORD_SIZE) throw std::runtime_error("no end record");
  const size_t end = file.size() - END_RECORD_SIZE;
  if (le32(file, end) != 0x06054B50u) throw std::runtime_error("bad end record");
  zip.end_entry_count = le16(file, end + 10);
  zip.central_size = le32(file, end + 12);
  if (le32(file, end + 16) != zip.central_offset) throw std::runtime_error("bad cd offset");
  return zip;
}

// Where everything of a classic archive (no extra fields, no ZIP64) must
// be, from its members' names and stored sizes alone.
struct ZipLayout {
  std::vector<uint64_t> local_offsets;
  uint64_t central_offset = 0;
  uint64_t central_size = 0;
  uint64_t file_size = 0;
};

inline ZipLayout zip_layout(const std::vector<std::pair<std::string, uint64_t>>& members) {
  ZipLayout layout;
  uint64_t at = 0;
  for (const auto& [name, size] : members) {
    layout.local_offsets.push_back(at);
    at += LOCAL_HEADER_SIZE + name.size() + size;
    layout.central_size += CENTRAL_HEADER_SIZE + name.size();
  }
  layout.central_offset = at;
  layout.file_size = at + layout.central_size + END_RECORD_SIZE;
  return layout;
}

// The members of a workbook package in their order in the file, with the
// stored sizes of the four fixed parts and of the workbook part and the
// worksheet's compressed stream as given.
inline std::vector<std::pair<std::string, uint64_t>> workbook_members(uint64_t workbook_size,
                                                                      uint64_t sheet_size) {
  return {{"[Content_Types].xml", 696},
          {"_rels/.rels", 300},
          {"xl/_rels/workbook.xml.rels", 431},
          {"xl/workbook.xml", workbook_size},
          {"xl/styles.xml", 694},
          {"xl/worksheets/sheet1.xml", sheet_size}};
}

// --- files and commands -----------------------------------------------------

// A fresh directory removed with everything in it.
class TempDir {
 public:
  // create_directory() reports whether it made the folder, so two
  // processes never share one (what mkdtemp does, on every system).
  TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed() ^ (uint64_t{seed()} << 32));
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = base / ("tabweave-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) {
        path_ = std::move(candidate);
        return;
      }
    }
    throw std::runtime_error("no fresh temporary directory");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(std::string_view name) const { return (path_ / name).string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs a shell command; returns its exit status (-1 when it did not exit
// normally) and appends its standard output to *output.
inline int run_command(const std::string& command, std::string* output) {
#if defined(_WIN32)
  (void)command;
  if (output != nullptr) *output += NO_POSIX_SHELL;
  return -1;
#else
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    if (output != nullptr) output->append(buf, n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// Writes `script` to `script_path` and runs it with Python on `argument`;
// returns the exit status, with standard output and error in *output.
inline int run_python_script(const std::string& script_path, const std::string& script,
                             const std::string& argument, std::string* output) {
  write_file(script_path, script);
  return run_command("/usr/bin/python3 '" + script_path + "' '" + argument + "' 2>&1", output);
}

// --- inputs -------------------------------------------------------------------

// Worksheet-like text: rows of inline strings and numbers.
inline std::string sample_xml(size_t rows) {
  std::string text;
  for (size_t r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    text += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"inlineStr\"><is><t>item " +
            std::to_string(r * 7919 % 1000) + "</t></is></c><c r=\"B" + n + "\"><v>" +
            std::to_string(r * 0.25) + "</v></c></row>";
  }
  return text;
}

// Bytes that DEFLATE cannot shrink (a fixed xorshift sequence).
inline std::string noise(size_t n, uint64_t seed = 0x9E3779B97F4A7C15ull) {
  std::string out(n, '\0');
  uint64_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace testing_support
}  // namespace tabweave

#endif
