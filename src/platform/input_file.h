// An existing file read at chosen offsets: the workbook a write adds sheets
// to.  It stays open until everything is copied from it, so what is copied
// is what was read, whatever happens to the name meanwhile.
#ifndef TABWEAVE_PLATFORM_INPUT_FILE_H
#define TABWEAVE_PLATFORM_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tabweave {
namespace platform {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` (UTF-8) for reading; the OS error code, 0 on success.
  // Windows: shared for reading, writing and deletion, so that the new file
  // can still be renamed over it.  A FIFO is opened without waiting for a
  // writer (and is then not regular).
  int open(std::string_view path);
  bool is_open() const noexcept { return handle_ != INVALID; }
  // A file on disk, rather than a pipe or a device.
  bool regular() const noexcept { return regular_; }
  // The size in bytes, read at open.
  uint64_t size() const noexcept { return size_; }
  // Reads exactly `length` bytes at `offset`; the OS error code, or -1 when
  // the file ends first.
  int read_at(uint64_t offset, void* out, size_t length) const;
  void close() noexcept;

 private:
  static constexpr intptr_t INVALID = -1;
  intptr_t handle_ = INVALID;
  uint64_t size_ = 0;
  bool regular_ = false;
};

}  // namespace platform
}  // namespace tabweave

#endif
