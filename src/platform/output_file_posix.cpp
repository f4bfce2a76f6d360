// The destination file (every system but Windows).
#if !defined(_WIN32)

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "platform/file_sync.h"
#include "platform/output_file.h"
#include "platform/temporary_name.h"

namespace tabweave {
namespace platform {

namespace {

// Linux never transfers more than this in one write() anyway.
constexpr size_t MAX_WRITE = 0x7ffff000;
constexpr int MAX_LINK_HOPS = 40;
constexpr int MAX_NAME_ATTEMPTS = 100;

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a chain of symbolic links ends at (which need not exist yet).
// Only the last component is followed: links to directories on the way are
// resolved by the system when the file is created beside the target.
std::string follow_links(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), &target[0], target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    current = target[0] == '/' ? target : directory_of(current) + "/" + target;
  }
  return current;  // callers have ruled loops out: stat() reports them
}

// Six name characters that differ between calls and processes.
std::string unique_suffix() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return temporary_suffix(static_cast<uint64_t>(now.tv_nsec) ^
                              (static_cast<uint64_t>(now.tv_sec) << 30),
                          static_cast<uint64_t>(::getpid()));
}

}  // namespace

OpenFailure OutputFile::open(std::string_view path, OutputFile& out, DestinationUse use) {
  out.abandon();
  const std::string given(path);
  struct stat st;
  std::string target;
  const bool exists = ::stat(given.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) return OpenFailure{EISDIR, false};
    if (!S_ISREG(st.st_mode)) {
      if (use == DestinationUse::ReplacementOnly) return OpenFailure{0, false, true};
      // A device, a pipe or a descriptor link, opened as given: the system
      // follows /dev/stdout -> /proc/self/fd/1 -> pipe:[N] itself, where the
      // last link's text names no file.  Writes never block (see
      // wait_writable); a FIFO without a reader fails at once instead of
      // waiting for one.
      const bool fifo = S_ISFIFO(st.st_mode);
      const int fd = open_retrying(given.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0);
      if (fd < 0) return OpenFailure{errno, fifo && errno == ENXIO};
      out.handle_ = fd;
      out.kind_ = OutputKind::Stream;
      return OpenFailure{};
    }
    // Base R's writers, like any program, cannot open a file the user may
    // not write; the rename would replace it with only the folder's
    // permission.  Effective ids, as open() uses.
    if (::faccessat(AT_FDCWD, given.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM)) {
      return OpenFailure{errno, false};
    }
    target = follow_links(given);
  } else {
    // A loop of links, a missing folder, a folder that cannot be searched:
    // the system's own error.  Only "nothing there" (which may be a link to
    // a file still to be made) goes on.
    if (errno != ENOENT) return OpenFailure{errno, false};
    target = follow_links(given);
  }
  const std::string prefix = directory_of(target) + "/." + short_base(base_of(target)) + TEMPORARY_MARK;
  int code = 0;
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    std::string temporary = prefix + unique_suffix();
    // 0666: the system applies the umask (and default ACLs) as for any new file.
    const int fd = open_retrying(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (exists) {
        // The replacement keeps the old file's owner (where permitted) and
        // permission bits; the owner first, since changing it clears
        // set-id bits.
        struct stat mine;
        if (::fstat(fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
            ::fchown(fd, st.st_uid, st.st_gid) != 0) {
          // Not permitted (not root): the new file stays the writer's own.
        }
        (void)::fchmod(fd, st.st_mode & 07777);
      }
      out.handle_ = fd;
      out.kind_ = OutputKind::Replacement;
      out.replaces_existing_ = exists;
      out.temporary_ = std::move(temporary);
      out.destination_ = target;
      return OpenFailure{};
    }
    code = errno;
    if (code != EEXIST) break;
  }

  // No file can be made beside an existing one: write it in place.
  if (exists && (code == EACCES || code == EPERM || code == EROFS)) {
    if (use == DestinationUse::ReplacementOnly) return OpenFailure{code, false, true};
    const int fd = open_retrying(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
    if (fd < 0) return OpenFailure{errno, false};
    out.handle_ = fd;
    out.kind_ = OutputKind::InPlace;
    return OpenFailure{};
  }
  return OpenFailure{code, false};
}

int OutputFile::write_some(const void* data, size_t n, size_t* written) noexcept {
  *written = 0;
  const ssize_t done = ::write(static_cast<int>(handle_), data, n < MAX_WRITE ? n : MAX_WRITE);
  if (done < 0) return errno;
  *written = static_cast<size_t>(done);
  return 0;
}

int OutputFile::write_at(uint64_t offset, const void* data, size_t n) noexcept {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t done = ::pwrite(static_cast<int>(handle_), bytes, n < MAX_WRITE ? n : MAX_WRITE,
                                  static_cast<off_t>(offset));
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (done == 0) return EIO;
    bytes += done;
    offset += static_cast<uint64_t>(done);
    n -= static_cast<size_t>(done);
  }
  return 0;
}

bool OutputFile::wait_writable(int timeout_ms) noexcept {
  if (handle_ == INVALID || kind_ != OutputKind::Stream) return true;
  pollfd ready{static_cast<int>(handle_), POLLOUT, 0};
  const int n = ::poll(&ready, 1, timeout_ms);
  // A signal cut the wait short: the caller looks for an interrupt first.
  if (n < 0) return errno != EINTR;
  return n > 0;
}

int OutputFile::finish() noexcept {
  if (handle_ == INVALID) return 0;
  const int fd = static_cast<int>(handle_);
  handle_ = INVALID;
  // The rename is journalled apart from the data: without this, a crash
  // soon after it can leave an empty or partial file where the old one was.
  // A new name has nothing to lose, and the sync costs a noticeable share of
  // a large write, so only a file that replaces one is synced.
  int code = end_background_sync();
  if (kind_ == OutputKind::Replacement && replaces_existing_) {
    const int last = sync_file_data(fd);
    if (code == 0) code = last;
  }
  // Whatever close() reports, the descriptor is gone (Linux does not reopen
  // it on EINTR), so it is never retried.
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) remove_temporary();
  return code;
}

int OutputFile::put_in_place() noexcept {
  int code = 0;
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    code = errno;
    ::unlink(temporary_.c_str());
  }
  temporary_.clear();
  return code;
}

void OutputFile::remove_temporary() noexcept {
  if (kind_ != OutputKind::Replacement || temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  temporary_.clear();
}

void OutputFile::abandon() noexcept {
  // A sync still running uses the descriptor.
  (void)end_background_sync();
  if (handle_ != INVALID) ::close(static_cast<int>(handle_));
  handle_ = INVALID;
  remove_temporary();
}

}  // namespace platform
}  // namespace tabweave

#endif
