#include "zip/buffered_file_writer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/os_error.h"

namespace tabweave {

BufferedFileWriter::BufferedFileWriter(platform::OutputFile file, size_t capacity)
    : file_(std::move(file)), capacity_(capacity), buffer_(capacity) {}

BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : file_(std::move(other.file_)),
      capacity_(other.capacity_),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      synced_ahead_at_(other.synced_ahead_at_),
      direct_write_in_progress_(other.direct_write_in_progress_),
      interrupt_(other.interrupt_),
      interrupt_context_(other.interrupt_context_),
      wait_ms_(other.wait_ms_) {
  other.capacity_ = 0;
  other.written_ = 0;
  other.direct_write_in_progress_ = false;
}

std::variant<BufferedFileWriter, WriteError> BufferedFileWriter::create(
    std::string_view path, size_t capacity, platform::DestinationUse use) {
  platform::OutputFile file;
  const platform::OpenFailure failure = platform::OutputFile::open(path, file, use);
  if (failure.no_replacement) {
    return WriteError::message(
        "no new file can be made beside it, which adding sheets needs (the workbook is left as "
        "it was); make its folder writable, or write to a new file");
  }
  if (failure.fifo_without_reader) {
    return WriteError::message("no process is reading from the named pipe (FIFO)");
  }
  if (failure.code != 0) return WriteError::from_os_code(failure.code);
  return BufferedFileWriter(std::move(file), capacity);
}

BufferedFileWriter BufferedFileWriter::from_fd(int fd, size_t capacity) {
  return BufferedFileWriter(platform::OutputFile::adopt(fd), capacity);
}

BufferedFileWriter::~BufferedFileWriter() {
  if (!file_.is_open()) return;
  // A replacement that did not complete is dropped with its buffer.  What
  // is written in place or to a stream gets one last attempt at what is
  // still buffered; nobody is left to hear of a failure.  Skipped if a
  // direct write was abandoned half way.  It never waits for a stream that
  // is full: the call is ending, maybe because its reader stalled.
  if (file_.kind() != platform::OutputKind::Replacement && !direct_write_in_progress_ &&
      !buffer_.empty()) {
    (void)flush_buffer(false);
  }
  // file_'s destructor closes (and removes a temporary file).
}

std::optional<WriteError> BufferedFileWriter::write_out(const uint8_t* bytes, size_t n,
                                                        const char* zero_message, bool wait,
                                                        size_t* done) {
  *done = 0;
  while (*done < n) {
    size_t written = 0;
    const int code = file_.write_some(bytes + *done, n - *done, &written);
    if (code != 0) {
      const platform::OsErrorClass kind = platform::classify_os_error(code);
      if (kind == platform::OsErrorClass::Interrupted) continue;
      if (kind == platform::OsErrorClass::WouldBlock && wait) {
        // The reader holds the data back: wait in short steps, asking
        // between them whether the user wants to stop.
        while (!file_.wait_writable(wait_ms_)) {
          if (interrupt_requested()) return WriteError::cancelled();
        }
        if (interrupt_requested()) return WriteError::cancelled();
        continue;
      }
      return WriteError::from_os_code(code);
    }
    if (written == 0) return WriteError::message(zero_message);
    *done += written;
    written_ += written;
    if (written_ - synced_ahead_at_ >= SYNC_AHEAD_STEP) {
      file_.sync_ahead();
      synced_ahead_at_ = written_;
    }
  }
  return std::nullopt;
}

std::optional<WriteError> BufferedFileWriter::write_all(const void* bytes, size_t n) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  const size_t free = capacity_ - buffer_.size();
  const bool large = n >= DIRECT_WRITE_MIN;
  if (!large && n < free) {
    buffer_.append(data, n);
    return std::nullopt;
  }
  if (large || n > free) {
    if (std::optional<WriteError> error = flush()) return error;
  }
  if (!large && n < capacity_) {
    buffer_.append(data, n);
    return std::nullopt;
  }
  direct_write_in_progress_ = true;
  size_t done = 0;
  std::optional<WriteError> result =
      write_out(data, n, "failed to write whole buffer", true, &done);
  direct_write_in_progress_ = false;
  return result;
}

std::optional<WriteError> BufferedFileWriter::flush() { return flush_buffer(true); }

std::optional<WriteError> BufferedFileWriter::flush_buffer(bool wait) {
  size_t done = 0;
  std::optional<WriteError> result =
      write_out(buffer_.data(), buffer_.size(), "failed to write the buffered data", wait, &done);
  // What reached the file leaves the buffer; the rest stays for a retry.
  buffer_.erase_front(done);
  return result;
}

std::optional<WriteError> BufferedFileWriter::overwrite(uint64_t offset, const void* bytes,
                                                        size_t n) {
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  if (!file_.seekable() || offset + n > position()) {
    return WriteError::message("cannot rewrite this output");
  }
  // The part already in the file, then the part still buffered.
  if (offset < written_) {
    const size_t in_file = static_cast<size_t>(std::min<uint64_t>(n, written_ - offset));
    if (const int code = file_.write_at(offset, data, in_file)) return WriteError::from_os_code(code);
    offset += in_file;
    data += in_file;
    n -= in_file;
  }
  if (n > 0) std::memcpy(buffer_.data() + (offset - written_), data, n);
  return std::nullopt;
}

std::optional<WriteError> BufferedFileWriter::finish() {
  if (const int code = file_.finish()) return WriteError::from_os_code(code);
  return std::nullopt;
}

std::optional<WriteError> BufferedFileWriter::close() {
  if (const int code = file_.commit()) return WriteError::from_os_code(code);
  return std::nullopt;
}

}  // namespace tabweave
