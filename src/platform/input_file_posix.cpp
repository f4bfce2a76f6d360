// The existing file read by offset (every system but Windows).
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/input_file.h"

namespace tabweave {
namespace platform {

// Linux never transfers more than this in one read() anyway.
constexpr size_t MAX_READ = 0x7ffff000;

int InputFile::open(std::string_view path) {
  close();
  const std::string name(path);
  int fd;
  do {
    // Non-blocking: a FIFO would otherwise wait for a writer.  Reads of a
    // regular file never block either way.
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return code;
  }
  handle_ = fd;
  regular_ = S_ISREG(info.st_mode);
  size_ = regular_ ? static_cast<uint64_t>(info.st_size) : 0;
  return 0;
}

int InputFile::read_at(uint64_t offset, void* out, size_t length) const {
  auto* dst = static_cast<unsigned char*>(out);
  while (length > 0) {
    const size_t want = length < MAX_READ ? length : MAX_READ;
    const ssize_t got = ::pread(static_cast<int>(handle_), dst, want, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (got == 0) return -1;
    dst += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return 0;
}

void InputFile::close() noexcept {
  if (handle_ != INVALID) ::close(static_cast<int>(handle_));
  handle_ = INVALID;
  size_ = 0;
  regular_ = false;
}

}  // namespace platform
}  // namespace tabweave

#endif
