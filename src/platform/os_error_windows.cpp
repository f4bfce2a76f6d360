// GetLastError() codes and their text (Windows).
#if defined(_WIN32)

#include "platform/windows_api.h"

#include "platform/os_error.h"
#include "platform/trim_line.h"
#include "platform/wide_path.h"

namespace tabweave {
namespace platform {

OsErrorClass classify_os_error(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return OsErrorClass::NotFound;
    case ERROR_ACCESS_DENIED:
      return OsErrorClass::PermissionDenied;
    default:
      return OsErrorClass::Other;
  }
}

std::string os_error_text(int code) {
  const DWORD error = static_cast<DWORD>(code);
  // The system's own text for these reads "The process cannot access the
  // file because it is being used by another process": true, but users meet
  // it when the workbook is still open in their spreadsheet program.
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
    return "the file is open in another program";
  }
  wchar_t buffer[512];
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                     0, buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]), nullptr);
  return one_line_or_unknown(length == 0 ? std::string() : utf8_from_wide(buffer, length));
}

int sharing_violation_code() { return static_cast<int>(ERROR_SHARING_VIOLATION); }

}  // namespace platform
}  // namespace tabweave

#endif
