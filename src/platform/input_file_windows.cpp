// The existing file read by offset (Windows): the wide form of the path,
// opened with every share flag so that the new file can replace it.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>
#include <string>

#include "platform/input_file.h"
#include "platform/wide_path.h"

namespace tabweave {
namespace platform {

// Fits the 32-bit count ReadFile takes; longer reads go round the loop in read_at again.
constexpr DWORD MAX_READ = 0x7ff00000;

int InputFile::open(std::string_view path) {
  close();
  const std::optional<std::wstring> wide = file_api_path(path);
  if (!wide) return ERROR_INVALID_NAME;
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  // A pipe or device still opens successfully, with regular_ false and size_ 0 as close() left
  // them.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    handle_ = reinterpret_cast<intptr_t>(h);
    return 0;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    // Taken before CloseHandle, which may overwrite the last error.
    const int code = static_cast<int>(GetLastError());
    CloseHandle(h);
    return code;
  }
  // Set only once the size is known, so a failed open leaves the object closed.
  handle_ = reinterpret_cast<intptr_t>(h);
  regular_ = true;
  size_ = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

int InputFile::read_at(uint64_t offset, void* out, size_t length) const {
  auto* dst = static_cast<unsigned char*>(out);
  while (length > 0) {
    const DWORD want = length < MAX_READ ? static_cast<DWORD>(length) : MAX_READ;
    // The position travels with each call instead of coming from the file pointer: offset
    // 0x100000010 gives OffsetHigh 1 and Offset 0x10.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), dst, want, &got, &at)) {
      const DWORD code = GetLastError();
      // With an OVERLAPPED, a read that starts at the end of the file fails with this code instead
      // of succeeding with zero bytes; both cases return -1.
      if (code == ERROR_HANDLE_EOF) return -1;
      return static_cast<int>(code);
    }
    if (got == 0) return -1;
    dst += got;
    offset += got;
    length -= got;
  }
  return 0;
}

// Resetting the handle makes a second call harmless, such as the destructor's after an explicit
// close.
void InputFile::close() noexcept {
  if (handle_ != INVALID) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = INVALID;
  size_ = 0;
  regular_ = false;
}

}  // namespace platform
}  // namespace tabweave

#endif
