// Syncing a file's data (every system but Windows).
#if !defined(_WIN32)

#include <unistd.h>

#include <cerrno>

#include "platform/file_sync.h"

namespace tabweave {
namespace platform {

int sync_file_data(intptr_t handle) noexcept {
  const int fd = static_cast<int>(handle);
  int rc;
  do {
#if defined(__APPLE__)
    rc = ::fsync(fd);
#else
    rc = ::fdatasync(fd);
#endif
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

}  // namespace platform
}  // namespace tabweave

#endif
