// The destination file of one write.
//
// A regular file (or a path where none exists yet) is written as a new,
// temporary file in the same directory, which replaces the destination only
// when commit() succeeds: whatever happens before, the old file stays as it
// was.  A symbolic link is followed first, so the link keeps pointing at the
// new file.  On POSIX systems a replaced file's permission bits (and, where
// allowed, owner) carry over, a new file gets the default permissions; on
// Windows the file takes its folder's inherited permissions, as any new
// file there does, and a read-only file is refused rather than replaced.  Where no file can be
// created next to the destination (a writable file in a read-only
// directory) the destination itself is truncated and written (InPlace).
// Devices and pipes are written directly, in order, without seeking (Stream);
// a FIFO is opened without waiting for a reader.
//
// Error codes are the system's (os_error.h).
#ifndef TABWEAVE_PLATFORM_OUTPUT_FILE_H
#define TABWEAVE_PLATFORM_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabweave {
namespace platform {

enum class OutputKind {
  Replacement,  // a temporary file renamed over the destination by commit()
  InPlace,      // the destination itself, truncated
  Stream,       // a device or pipe: sequential writes only
};

struct OpenFailure {
  int code = 0;                       // 0: opened
  bool fifo_without_reader = false;   // a FIFO that no process reads from
};

// The temporary file's name starts with this (after a dot and the
// destination's name), so that one left by a killed process can be found.
inline constexpr char TEMPORARY_MARK[] = ".tabweave-";

class OutputFile {
 public:
  OutputFile() = default;
  // Abandons an uncommitted file: closes it and, for a Replacement, removes
  // the temporary file.  The destination is never touched.
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the destination `path` (UTF-8) as described above.
  static OpenFailure open(std::string_view path, OutputFile& out);
  // Takes over an open handle (a POSIX descriptor or a Windows HANDLE) as a
  // Stream.
  static OutputFile adopt(intptr_t handle) noexcept;

  bool is_open() const noexcept { return handle_ != INVALID; }
  OutputKind kind() const noexcept { return kind_; }
  bool seekable() const noexcept { return kind_ != OutputKind::Stream; }

  // Writes at most n bytes at the end; *written receives how many (0 with a
  // nonzero result).  Returns 0 or the error code; an interrupted call is
  // reported as such (classify_os_error), not retried.
  int write_some(const void* data, size_t n, size_t* written) noexcept;
  // Overwrites n bytes at `offset` (all already written) without moving the
  // end.  Seekable outputs only.
  int write_at(uint64_t offset, const void* data, size_t n) noexcept;

  // Closes the file and, for a Replacement, renames it over the destination.
  // On failure the temporary file is removed and the destination stays as
  // it was.  Returns 0 or the error code; afterwards the object is closed.
  int commit() noexcept;

 private:
  static constexpr intptr_t INVALID = -1;
  void abandon() noexcept;

  intptr_t handle_ = INVALID;
  OutputKind kind_ = OutputKind::Stream;
  std::string temporary_;    // Replacement: the file being written
  std::string destination_;  // Replacement: what it replaces
};

}  // namespace platform
}  // namespace tabweave

#endif
