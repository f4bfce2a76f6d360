/*
 * Builds WriteError values from operating system codes and checks that each displays as a message
 * followed by the number in a fixed suffix, and that the same codes fall into the expected error
 * class. Known errno values are compared with exact texts; zero, negative and very large codes are
 * held only to the form and to the class Other.
 */
#include "common/write_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"
#include "platform_test_support.h"

namespace tabweave {
namespace {

struct OsCase {
  int code;
  platform::OsErrorClass kind;
  const char* display;
};

TEST(WriteError, OsCodesShowTheSystemTextAndTheCode) {
  if (testing_support::ON_WINDOWS) {
    GTEST_SKIP() << "errno values; Windows reports GetLastError() codes (WindowsOsError tests)";
  }
  const OsCase cases[] = {
      {ENOENT, platform::OsErrorClass::NotFound, "No such file or directory (os error 2)"},
      {ENOSPC, platform::OsErrorClass::Other, "No space left on device (os error 28)"},
      {EISDIR, platform::OsErrorClass::Other, "Is a directory (os error 21)"},
      {EACCES, platform::OsErrorClass::PermissionDenied, "Permission denied (os error 13)"},
      {EPERM, platform::OsErrorClass::PermissionDenied, "Operation not permitted (os error 1)"},
      {EINTR, platform::OsErrorClass::Interrupted, "Interrupted system call (os error 4)"},
      {EPIPE, platform::OsErrorClass::Other, "Broken pipe (os error 32)"},
  };
  for (const OsCase& c : cases) {
    const WriteError error = WriteError::from_os_code(c.code);
    EXPECT_EQ(error.os_code(), c.code);
    EXPECT_EQ(platform::classify_os_error(c.code), c.kind) << c.code;
    EXPECT_EQ(error.display(), c.display);
  }
}

TEST(WriteError, UnknownCodesStillFollowTheForm) {
  for (int code : {0, -5, 99999}) {
    const std::string text = WriteError::from_os_code(code).display();
    const std::string tail = " (os error " + std::to_string(code) + ")";
    // Strictly longer means some message must precede the suffix, and it keeps the index of
    // `before` from wrapping below zero.
    ASSERT_GT(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The last character of the message itself: one space belongs to the suffix, so a second one
    // or a line break would show here.
    const char before = text[text.size() - tail.size() - 1];
    EXPECT_NE(before, ' ') << text;
    EXPECT_NE(before, '\n') << text;
    EXPECT_EQ(platform::classify_os_error(code), platform::OsErrorClass::Other);
  }
}

}  // namespace
}  // namespace tabweave
