// What the tests need to know about the system they run on.
#ifndef TABWEAVE_TESTS_PLATFORM_TEST_SUPPORT_H
#define TABWEAVE_TESTS_PLATFORM_TEST_SUPPORT_H

// Skips the rest of a test that needs the external readers.
#define SKIP_WITHOUT_POSIX_SHELL()                                         \
  do {                                                                     \
    if (::tabweave::testing_support::ON_WINDOWS) {                         \
      GTEST_SKIP() << ::tabweave::testing_support::NO_POSIX_SHELL;         \
    }                                                                      \
  } while (0)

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

}  // namespace testing_support
}  // namespace tabweave

#endif
