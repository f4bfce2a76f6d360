// What the tests need to know about the system they run on.
#ifndef TABWEAVE_TESTS_PLATFORM_TEST_SUPPORT_H
#define TABWEAVE_TESTS_PLATFORM_TEST_SUPPORT_H

#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/os_error.h"

// Skips the rest of a test that needs the external readers.
#define SKIP_WITHOUT_POSIX_SHELL()                                         \
  do {                                                                     \
    if (::tabweave::testing_support::ON_WINDOWS) {                         \
      GTEST_SKIP() << ::tabweave::testing_support::NO_POSIX_SHELL;         \
    }                                                                      \
  } while (0)

// ThreadSanitizer ends a child that starts threads after a fork from a
// threaded process: the fork tests are skipped under it, with that reason.
#if defined(__SANITIZE_THREAD__)
#define TABWEAVE_TESTS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TABWEAVE_TESTS_UNDER_TSAN 1
#endif
#endif

#if defined(TABWEAVE_TESTS_UNDER_TSAN)
#define SKIP_FORK_UNDER_TSAN() \
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process"
#else
#define SKIP_FORK_UNDER_TSAN() \
  do {                         \
  } while (0)
#endif

// This AddressSanitizer does not hold its allocator's lock across a fork:
// a child forked while another thread allocates can wait for that lock for
// ever.  The one test that forks beside a busy thread is skipped under it.
#if defined(__SANITIZE_ADDRESS__)
#define TABWEAVE_TESTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TABWEAVE_TESTS_UNDER_ASAN 1
#endif
#endif

#if defined(TABWEAVE_TESTS_UNDER_ASAN)
#define SKIP_FORK_BESIDE_BUSY_THREAD_UNDER_ASAN() \
  GTEST_SKIP() << "AddressSanitizer's allocator lock is not held across fork"
#else
#define SKIP_FORK_BESIDE_BUSY_THREAD_UNDER_ASAN() \
  do {                                            \
  } while (0)
#endif

namespace tabweave {
namespace testing_support {

#if defined(_WIN32)
inline constexpr bool ON_WINDOWS = true;
#else
inline constexpr bool ON_WINDOWS = false;
#endif

// The external readers (unzip, Python's zipfile and openpyxl) are run
// through a POSIX shell.  Windows builds have none; the Linux build checks
// the same bytes with them.
inline constexpr const char* NO_POSIX_SHELL =
    "external readers run through a POSIX shell, which this system lacks";

// What a failed file operation shows.  Expectations are written with the
// POSIX code and text; Windows reports the same failure with a code of its
// own, worded by the system (and by wine differently from Windows itself),
// so there only the code is fixed.
inline std::string os_failure_display(int posix_code, const char* posix_text, int windows_code) {
  const int code = ON_WINDOWS ? windows_code : posix_code;
  const std::string text = ON_WINDOWS ? platform::os_error_text(code) : std::string(posix_text);
  return text + " (os error " + std::to_string(code) + ")";
}

// The Windows codes for failures the tests provoke.
inline constexpr int WINDOWS_PATH_NOT_FOUND = 3;          // a folder on the way is missing
inline constexpr int WINDOWS_DIRECTORY_NOT_SUPPORTED = 336;  // the path is a folder

#if !defined(_WIN32)
// Exit code of a child whose body threw.
inline constexpr int CHILD_THREW = 13;

// Runs `body` (returning the exit code) in a forked child that is killed
// if it takes more than a minute (a hang); returns its exit code, or
// 128 + signal, or a negative number when fork or wait failed.
template <typename Body>
int run_in_child(Body body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    alarm(60);
    int code = CHILD_THREW;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -3;
}
#endif

}  // namespace testing_support
}  // namespace tabweave

#endif
