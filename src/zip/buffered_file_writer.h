// The output file behind a fixed-capacity buffer.
#ifndef TABWEAVE_ZIP_BUFFERED_FILE_WRITER_H
#define TABWEAVE_ZIP_BUFFERED_FILE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "common/byte_buffer.h"
#include "common/write_error.h"
#include "platform/output_file.h"

namespace tabweave {

inline constexpr size_t FILE_BUFFER_CAPACITY = 1048576;
// Pieces at least this large (a compressed chunk of a big sheet) go to the
// file straight after what is buffered: copying them into the buffer first
// would cost a pass over them and keep the buffer's pages resident.
inline constexpr size_t DIRECT_WRITE_MIN = size_t{256} << 10;

class BufferedFileWriter {
 public:
  // Opens `path` for a new file (platform/output_file.h): a regular file is
  // written beside the destination and replaces it only on close().
  static std::variant<BufferedFileWriter, WriteError> create(std::string_view path,
                                                             size_t capacity);
  // Wraps an already open descriptor (tests: pipes, /dev/full) as a
  // sequential stream; takes ownership.
  static BufferedFileWriter from_fd(int fd, size_t capacity);

  BufferedFileWriter(BufferedFileWriter&& other) noexcept;
  BufferedFileWriter& operator=(BufferedFileWriter&&) = delete;
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
  // Without a successful close(): a replacement is dropped (the destination
  // stays as it was); a file written in place or a stream gets a best-effort
  // write of what is still buffered (unless a direct write was abandoned)
  // and is closed.
  ~BufferedFileWriter();

  std::optional<WriteError> write_all(const void* bytes, size_t n);
  std::optional<WriteError> flush();
  // Overwrites n bytes at `offset` from the start of the output, all of them
  // already passed to write_all: in the buffer or in the file.  Seekable
  // outputs only; the end of the output does not move.
  std::optional<WriteError> overwrite(uint64_t offset, const void* bytes, size_t n);
  // Flushes nothing: closes the file (which puts a replacement in place) and
  // reports a failure to do so.
  std::optional<WriteError> close();

  bool seekable() const { return file_.seekable(); }
  size_t buffered() const { return buffer_.size(); }
  // Bytes that reached the file.
  uint64_t written() const { return written_; }
  // Bytes passed to write_all so far: the offset of the next one.
  uint64_t position() const { return written_ + buffer_.size(); }

 private:
  BufferedFileWriter(platform::OutputFile file, size_t capacity);
  // Writes all n bytes with repeated calls; a call taking none fails with
  // `zero_message`.  *done receives how many went out.
  std::optional<WriteError> write_out(const uint8_t* bytes, size_t n, const char* zero_message,
                                      size_t* done);

  platform::OutputFile file_;
  size_t capacity_ = 0;
  ByteBuffer buffer_;
  uint64_t written_ = 0;
  bool direct_write_in_progress_ = false;
};

}  // namespace tabweave

#endif
