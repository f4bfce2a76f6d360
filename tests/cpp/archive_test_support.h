// Helpers for the compressor, file writer and ZIP tests: raw inflate,
// little-endian readers, temporary directories and running external readers.
#ifndef TABWEAVE_TESTS_ARCHIVE_TEST_SUPPORT_H
#define TABWEAVE_TESTS_ARCHIVE_TEST_SUPPORT_H

#include <stdlib.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tabweave {
namespace archive_test {

struct Inflated {
  std::string text;
  bool ended = false;  // a final block was seen
};

// Inflates raw DEFLATE; a stream without a final block is returned as far as
// it goes (what a sync-flushed piece gives).
inline Inflated inflate_raw(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  Inflated result;
  std::vector<unsigned char> buf(1 << 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    result.text.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
    if (rc == Z_STREAM_END) {
      result.ended = true;
      if (zs.avail_in != 0) {
        inflateEnd(&zs);
        throw std::runtime_error("bytes after the final block");
      }
      break;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    if (rc != Z_OK) {
      inflateEnd(&zs);
      throw std::runtime_error("inflate failed");
    }
  }
  inflateEnd(&zs);
  return result;
}

inline uint32_t reference_crc(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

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

// A fresh directory removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tabweave-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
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

// Runs a shell command; returns its exit status and its standard output.
inline int run_command(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
    if (output != nullptr) output->append(buf, n);
  }
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes `script` to `script_path` and runs it with Python on `argument`;
// returns the exit status, with standard output and error in *output.
inline int run_python_script(const std::string& script_path, const std::string& script,
                             const std::string& argument, std::string* output) {
  {
    std::ofstream out(script_path);
    out << script;
  }
  return run_command("/usr/bin/python3 '" + script_path + "' '" + argument + "' 2>&1", output);
}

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

}  // namespace archive_test
}  // namespace tabweave

#endif
