// The output file behind a fixed-capacity buffer.
#ifndef TABWEAVE_WRITER_BUFFERED_FILE_WRITER_H
#define TABWEAVE_WRITER_BUFFERED_FILE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "writer/write_error.h"
#include "xml/byte_buffer.h"

namespace tabweave {

inline constexpr size_t FILE_BUFFER_CAPACITY = 1048576;

class BufferedFileWriter {
 public:
  // Creates or truncates `path` for writing.
  static std::variant<BufferedFileWriter, WriteError> create(std::string_view path,
                                                             size_t capacity);
  // Wraps an already open descriptor (tests: pipes, /dev/full); takes ownership.
  static BufferedFileWriter from_fd(int fd, size_t capacity);

  BufferedFileWriter(BufferedFileWriter&& other) noexcept;
  BufferedFileWriter& operator=(BufferedFileWriter&&) = delete;
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
  // Best-effort write of what is still buffered (unless a direct write was
  // abandoned), then close.  Errors are ignored here; use close() to see them.
  ~BufferedFileWriter();

  std::optional<WriteError> write_all(const void* bytes, size_t n);
  std::optional<WriteError> flush();
  // Flushes nothing; closes the handle and reports a failing close.
  std::optional<WriteError> close();

  size_t buffered() const { return buffer_.size(); }

 private:
  BufferedFileWriter(int fd, size_t capacity);
  std::optional<WriteError> write_direct(const uint8_t* bytes, size_t n);

  int fd_ = -1;
  size_t capacity_ = 0;
  ByteBuffer buffer_;
  bool direct_write_in_progress_ = false;
};

}  // namespace tabweave

#endif
