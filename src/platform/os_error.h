// Operating-system error codes: their text and their broad class.
//
// A code is whatever the platform's file and thread calls report: an errno
// value on POSIX systems, a GetLastError() value on Windows.  The two number
// spaces overlap (32 is EPIPE on one and ERROR_SHARING_VIOLATION on the
// other), so a code is only ever interpreted by the platform that made it.
#ifndef TABWEAVE_PLATFORM_OS_ERROR_H
#define TABWEAVE_PLATFORM_OS_ERROR_H

#include <string>

namespace tabweave {
namespace platform {

enum class OsErrorClass {
  Interrupted,       // a call cut short by a signal (retried by callers)
  WouldBlock,        // a non-blocking output is full for now: wait, then retry
  NotFound,          // no such file or folder
  PermissionDenied,  // the system refuses access
  Other,
};

OsErrorClass classify_os_error(int code);

// The system's one-line text for `code`, without trailing blanks or line
// breaks; never empty ("Unknown error" when the system has none).
std::string os_error_text(int code);

// The code that means "the file is open in another program": the one a
// replacement fails with when the destination is held open without sharing.
// Zero where no such code exists (POSIX lets a file be replaced while open).
int sharing_violation_code();

}  // namespace platform
}  // namespace tabweave

#endif
