// Windows raises no signal when a write fails (a closed pipe is the error
// ERROR_NO_DATA, a full disk ERROR_DISK_FULL): nothing to hold back.
#if defined(_WIN32)

#include "platform/write_signals.h"

namespace tabweave {
namespace platform {

WriteSignalScope::WriteSignalScope() noexcept {}

WriteSignalScope::~WriteSignalScope() {}

}  // namespace platform
}  // namespace tabweave

#endif
