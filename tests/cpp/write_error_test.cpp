#include "writer/write_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform_test_support.h"

namespace tabweave {
namespace {

struct OsCase {
  int code;
  WriteErrorKind kind;
  const char* display;
};

TEST(WriteError, OsCodesShowTheSystemTextAndTheCode) {
  if (testing_support::ON_WINDOWS) {
    GTEST_SKIP() << "errno values; Windows reports GetLastError() codes (WindowsOsError tests)";
  }
  const OsCase cases[] = {
      {ENOENT, WriteErrorKind::NotFound, "No such file or directory (os error 2)"},
      {ENOSPC, WriteErrorKind::Other, "No space left on device (os error 28)"},
      {EISDIR, WriteErrorKind::Other, "Is a directory (os error 21)"},
      {EACCES, WriteErrorKind::PermissionDenied, "Permission denied (os error 13)"},
      {EPERM, WriteErrorKind::PermissionDenied, "Operation not permitted (os error 1)"},
      {EINTR, WriteErrorKind::Interrupted, "Interrupted system call (os error 4)"},
      {EPIPE, WriteErrorKind::Other, "Broken pipe (os error 32)"},
  };
  for (const OsCase& c : cases) {
    const WriteError error = WriteError::from_os_code(c.code);
    EXPECT_TRUE(error.has_os_code());
    EXPECT_EQ(error.os_code(), c.code);
    EXPECT_EQ(error.kind(), c.kind) << c.code;
    EXPECT_EQ(error.display(), c.display);
  }
}

TEST(WriteError, UnknownCodesStillFollowTheForm) {
  for (int code : {0, -5, 99999}) {
    const std::string text = WriteError::from_os_code(code).display();
    const std::string tail = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const char before = text[text.size() - tail.size() - 1];
    EXPECT_NE(before, ' ') << text;
    EXPECT_NE(before, '\n') << text;
    EXPECT_EQ(WriteError::from_os_code(code).kind(), WriteErrorKind::Other);
  }
}

}  // namespace
}  // namespace tabweave
