// errno values and their text (every system but Windows).
#if !defined(_WIN32)

#include <cerrno>
#include <cstring>

#include "platform/os_error.h"
#include "platform/trim_line.h"

namespace tabweave {
namespace platform {

namespace {

// strerror_r comes in two flavours: the GNU one returns the text (which may
// or may not live in our buffer), the XSI one returns 0 and fills the buffer.
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
  return rc == 0 ? buffer : nullptr;
}

}  // namespace

OsErrorClass classify_os_error(int code) {
  switch (code) {
    case EINTR:
      return OsErrorClass::Interrupted;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return OsErrorClass::WouldBlock;
    case ENOENT:
      return OsErrorClass::NotFound;
    case EACCES:
    case EPERM:
      return OsErrorClass::PermissionDenied;
    default:
      return OsErrorClass::Other;
  }
}

std::string os_error_text(int code) {
  char buffer[256];
  buffer[0] = '\0';
  const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
  return one_line_or_unknown(text != nullptr ? text : "");
}

int sharing_violation_code() { return 0; }

}  // namespace platform
}  // namespace tabweave

#endif
