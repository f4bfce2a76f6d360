// The destination file of one write.
//
// A regular file (or a path where none exists yet) is written as a new,
// temporary file in the same directory, which replaces the destination only
// when commit() succeeds: whatever happens before, the old file stays as it
// was.  A symbolic link is followed first, so the link keeps pointing at the
// new file; a chain of links that never ends (a loop) is the system's error,
// as for any program that opens it.  On POSIX systems a replaced file's
// permission bits (and, where allowed, owner) carry over, a new file gets the
// default permissions; on Windows the file takes its folder's inherited
// permissions, as any new file there does.  A file the user may not write is
// refused with the system's "permission denied", as any program that opens
// it for writing is, although replacing it would need only the folder's
// permission.  Where no file can be created next to the destination (a
// writable file in a read-only directory) the destination itself is truncated
// and written (InPlace).
//
// Devices and pipes, and links that name a descriptor rather than a file
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N), are opened as given and written
// directly, in order, without seeking (Stream).  A FIFO is opened without
// waiting for a reader.  On POSIX systems a stream is written without
// blocking: a write that finds it full reports WouldBlock (os_error.h), and
// wait_writable() waits for room a bounded time, so that the caller can look
// for an interrupt while a slow reader holds the data back.
//
// Finishing is in two steps, so that the caller can do what may still fail
// between them: finish() makes the new file complete (for a file that
// replaces an existing one, its data reach the disk first, so that a crash
// after the rename cannot leave an empty or partial file in the old one's
// place) and closes it; commit() then puts it in place, the last step that
// can fail.  The folder is not synchronised after the rename: after a crash
// the name holds the old file or the complete new one.
//
// Error codes are the system's (os_error.h).
#ifndef TABWEAVE_PLATFORM_OUTPUT_FILE_H
#define TABWEAVE_PLATFORM_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_sync.h"

namespace tabweave {
namespace platform {

enum class OutputKind {
  Replacement,  // a temporary file renamed over the destination by commit()
  InPlace,      // the destination itself, truncated
  Stream,       // a device or pipe: sequential writes only
};

// What a write may do to the destination.  Sheets added to an existing
// workbook are copied from it while the new file is written, so that write
// takes only a Replacement: truncating the destination, or writing a stream
// over it, would destroy what is still to be read.
enum class DestinationUse {
  AnyKind,          // as described above
  ReplacementOnly,  // a Replacement or nothing
};

struct OpenFailure {
  int code = 0;                       // 0: opened
  bool fifo_without_reader = false;   // a FIFO that no process reads from
  // ReplacementOnly: the destination is not a regular file, or no new file
  // can be made beside it.  Nothing was opened or changed.
  bool no_replacement = false;
};

// The temporary file's name starts with this (after a dot and the
// destination's name), so that one left by a killed process can be found.
inline constexpr char TEMPORARY_MARK[] = ".tabweave-";

class OutputFile {
 public:
  OutputFile() = default;
  // Abandons an uncommitted file: closes it and, for a Replacement, removes
  // the temporary file (finished or not).  The destination is never touched.
  ~OutputFile();
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens the destination `path` (UTF-8) as described above.
  static OpenFailure open(std::string_view path, OutputFile& out,
                          DestinationUse use = DestinationUse::AnyKind);
  // Takes over an open handle (a POSIX descriptor or a Windows HANDLE) as a
  // Stream.
  static OutputFile adopt(intptr_t handle) noexcept;

  bool is_open() const noexcept { return handle_ != INVALID; }
  OutputKind kind() const noexcept { return kind_; }
  bool seekable() const noexcept { return kind_ != OutputKind::Stream; }

  // Writes at most n bytes at the end; *written receives how many (0 with a
  // nonzero result).  Returns 0 or the error code; an interrupted call and a
  // full stream are reported as such (classify_os_error), not retried.
  int write_some(const void* data, size_t n, size_t* written) noexcept;
  // Waits at most timeout_ms for a stream that reported WouldBlock to take
  // more.  True when a write may be tried again (room, or a state the write
  // itself reports, such as a reader that left); false when the time ran
  // out.  Outputs that never report WouldBlock are always ready.
  bool wait_writable(int timeout_ms) noexcept;
  // Overwrites n bytes at `offset` (all already written) without moving the
  // end.  Seekable outputs only.
  int write_at(uint64_t offset, const void* data, size_t n) noexcept;
  // Starts syncing what is written so far on a thread of its own (unless
  // such a sync is still running), for a file that finish() will sync:
  // that sync then has only the rest to do (file_sync.h).  Nothing happens
  // for other files; a sync that fails makes finish() fail.
  void sync_ahead() noexcept;

  // Completes the file and closes it; a Replacement keeps its temporary name
  // until commit().  On failure the temporary file is removed.  Returns 0
  // or the error code; afterwards the object is closed.
  int finish() noexcept;
  // finish() if not done yet, then, for a Replacement, renames the file over
  // the destination.  On failure the temporary file is removed and the
  // destination stays as it was.  Returns 0 or the error code.
  int commit() noexcept;

 private:
  static constexpr intptr_t INVALID = -1;
  void abandon() noexcept;
  // Waits for a sync_ahead() still running and ends it; returns its error
  // or 0.
  int end_background_sync() noexcept;
  // Removes a Replacement's temporary file, if there is one.
  void remove_temporary() noexcept;
  // Renames the finished temporary file over the destination (removing it
  // on failure).  Returns 0 or the error code.
  int put_in_place() noexcept;

  intptr_t handle_ = INVALID;
  OutputKind kind_ = OutputKind::Stream;
  bool replaces_existing_ = false;  // Replacement: a file is there now
  std::string temporary_;    // Replacement: the file being written, until renamed or removed
  std::string destination_;  // Replacement: what it replaces
  std::unique_ptr<BackgroundSync> background_sync_;  // from the first sync_ahead()
};

}  // namespace platform
}  // namespace tabweave

#endif
