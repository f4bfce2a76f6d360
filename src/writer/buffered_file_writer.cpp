#include "writer/buffered_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

namespace tabweave {

namespace {

// Linux never transfers more than this in one write() anyway.
constexpr size_t MAX_WRITE = 0x7ffff000;

}  // namespace

BufferedFileWriter::BufferedFileWriter(int fd, size_t capacity)
    : fd_(fd), capacity_(capacity), buffer_(capacity) {}

BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : fd_(other.fd_),
      capacity_(other.capacity_),
      buffer_(std::move(other.buffer_)),
      direct_write_in_progress_(other.direct_write_in_progress_) {
  other.fd_ = -1;
  other.capacity_ = 0;
  other.direct_write_in_progress_ = false;
}

std::variant<BufferedFileWriter, WriteError> BufferedFileWriter::create(std::string_view path,
                                                                        size_t capacity) {
  const std::string owned_path(path);
  int fd;
  do {
    fd = ::open(owned_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return WriteError::from_os_code(errno);
  return BufferedFileWriter(fd, capacity);
}

BufferedFileWriter BufferedFileWriter::from_fd(int fd, size_t capacity) {
  return BufferedFileWriter(fd, capacity);
}

BufferedFileWriter::~BufferedFileWriter() {
  if (fd_ < 0) return;
  // One last attempt at what is still buffered; nobody is left to hear of
  // a failure.  Skipped if a direct write was abandoned half way.
  if (!direct_write_in_progress_ && !buffer_.empty()) (void)flush();
  ::close(fd_);
}

std::optional<WriteError> BufferedFileWriter::write_all(const void* bytes, size_t n) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  const size_t free = capacity_ - buffer_.size();
  if (n < free) {
    buffer_.append(data, n);
    return std::nullopt;
  }
  if (n > free) {
    if (std::optional<WriteError> error = flush()) return error;
  }
  if (n < capacity_) {
    buffer_.append(data, n);
    return std::nullopt;
  }
  return write_direct(data, n);
}

std::optional<WriteError> BufferedFileWriter::write_direct(const uint8_t* bytes, size_t n) {
  direct_write_in_progress_ = true;
  std::optional<WriteError> result;
  while (n > 0) {
    const ssize_t written = ::write(fd_, bytes, n < MAX_WRITE ? n : MAX_WRITE);
    if (written < 0) {
      if (errno == EINTR) continue;
      result = WriteError::from_os_code(errno);
      break;
    }
    if (written == 0) {
      result = WriteError::message(WriteErrorKind::WriteZero, "failed to write whole buffer");
      break;
    }
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  direct_write_in_progress_ = false;
  return result;
}

std::optional<WriteError> BufferedFileWriter::flush() {
  size_t done = 0;
  const size_t total = buffer_.size();
  std::optional<WriteError> result;
  while (done < total) {
    const size_t left = total - done;
    const ssize_t written = ::write(fd_, buffer_.data() + done, left < MAX_WRITE ? left : MAX_WRITE);
    if (written < 0) {
      if (errno == EINTR) continue;
      result = WriteError::from_os_code(errno);
      break;
    }
    if (written == 0) {
      result =
          WriteError::message(WriteErrorKind::WriteZero, "failed to write the buffered data");
      break;
    }
    done += static_cast<size_t>(written);
  }
  // What reached the file leaves the buffer; the rest stays for a retry.
  buffer_.erase_front(done);
  return result;
}

std::optional<WriteError> BufferedFileWriter::close() {
  if (fd_ < 0) return std::nullopt;
  const int fd = fd_;
  fd_ = -1;
  // Whatever close() reports, the descriptor is gone (Linux does not reopen
  // it on EINTR), so it is never retried.
  if (::close(fd) != 0) return WriteError::from_os_code(errno);
  return std::nullopt;
}

}  // namespace tabweave
