// Syncing a file's data (Windows).
#if defined(_WIN32)

#include "platform/windows_api.h"

#include "platform/file_sync.h"

namespace tabweave {
namespace platform {

int sync_file_data(intptr_t handle) noexcept {
  if (FlushFileBuffers(reinterpret_cast<HANDLE>(handle))) return 0;
  return static_cast<int>(GetLastError());
}

}  // namespace platform
}  // namespace tabweave

#endif
