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
inline constexpr size_t DIRECT_WRITE_MIN = size_t{64} << 10;
// A file that is synced when it is finished has what is written so far
// synced in the background each time this much more has reached it
// (OutputFile::sync_ahead), so that the last sync has little left to do.
inline constexpr uint64_t SYNC_AHEAD_STEP = uint64_t{2} << 20;

class BufferedFileWriter {
 public:
  // Opens `path` for a new file (platform/output_file.h): a regular file is
  // written beside the destination and replaces it only on close().
  static std::variant<BufferedFileWriter, WriteError> create(
      std::string_view path, size_t capacity,
      platform::DestinationUse use = platform::DestinationUse::AnyKind);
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

  // Asked on the writing thread every `wait_ms` while a stream's reader
  // holds the data back (a pipe nobody empties): true ends the wait with a
  // Cancelled error.  Without it such a write waits as long as the reader.
  void set_interrupt(bool (*requested)(void* context), void* context, int wait_ms) {
    interrupt_ = requested;
    interrupt_context_ = context;
    wait_ms_ = wait_ms;
  }

  std::optional<WriteError> write_all(const void* bytes, size_t n);
  std::optional<WriteError> flush();
  // Overwrites n bytes at `offset` from the start of the output, all of them
  // already passed to write_all: in the buffer or in the file.  Seekable
  // outputs only; the end of the output does not move.
  std::optional<WriteError> overwrite(uint64_t offset, const void* bytes, size_t n);
  // Flushes nothing: completes and closes the file, leaving a replacement
  // under its temporary name (platform/output_file.h), and reports a
  // failure to do so.  What may still fail before the new file takes the
  // destination's place belongs between finish() and close().
  std::optional<WriteError> finish();
  // finish() if not done yet, then puts a replacement in place: the point
  // of no return.  Reports a failure to do either.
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
  // `zero_message`.  *done receives how many went out.  A full stream is
  // waited for (with the interrupt poll) when `wait` is set, else the
  // attempt ends there with its error.
  std::optional<WriteError> write_out(const uint8_t* bytes, size_t n, const char* zero_message,
                                      bool wait, size_t* done);
  std::optional<WriteError> flush_buffer(bool wait);
  bool interrupt_requested() const {
    return interrupt_ != nullptr && interrupt_(interrupt_context_);
  }

  platform::OutputFile file_;
  size_t capacity_ = 0;
  ByteBuffer buffer_;
  uint64_t written_ = 0;
  uint64_t synced_ahead_at_ = 0;  // written_ when sync_ahead() was last asked for
  bool direct_write_in_progress_ = false;
  bool (*interrupt_)(void* context) = nullptr;
  void* interrupt_context_ = nullptr;
  int wait_ms_ = 100;
};

}  // namespace tabweave

#endif
