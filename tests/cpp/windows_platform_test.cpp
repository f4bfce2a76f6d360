// What only Windows does: its error codes and their text.
#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/os_error.h"
#include "platform/wide_path.h"
#include "writer/write_error.h"

namespace tabweave {
namespace {

TEST(WindowsOsError, CodesKeepTheirClassAndShowOneLineOfSystemText) {
  const struct {
    DWORD code;
    WriteErrorKind kind;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, WriteErrorKind::NotFound},
      {ERROR_PATH_NOT_FOUND, WriteErrorKind::NotFound},
      {ERROR_ACCESS_DENIED, WriteErrorKind::PermissionDenied},
      {ERROR_DISK_FULL, WriteErrorKind::Other},
      {ERROR_HANDLE_DISK_FULL, WriteErrorKind::Other},
      {ERROR_NO_DATA, WriteErrorKind::Other},
      {99999, WriteErrorKind::Other},
  };
  for (const auto& c : cases) {
    const WriteError error = WriteError::from_os_code(static_cast<int>(c.code));
    EXPECT_EQ(error.kind(), c.kind) << c.code;
    const std::string text = error.display();
    const std::string tail = " (os error " + std::to_string(c.code) + ")";
    ASSERT_GT(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text[text.size() - tail.size() - 1], ' ') << text;
  }
}

// The system's own words ("being used by another process") are replaced by
// what a user can act on.
TEST(WindowsOsError, FileHeldOpenIsSaidInPlainWords) {
  EXPECT_EQ(WriteError::from_os_code(ERROR_SHARING_VIOLATION).display(),
            "the file is open in another program (os error 32)");
  EXPECT_EQ(WriteError::from_os_code(ERROR_LOCK_VIOLATION).display(),
            "the file is open in another program (os error 33)");
}

TEST(WindowsWidePath, Utf8RoundTripsAndInvalidInputIsRefused) {
  const std::string name = "Zo\xC3\xAB/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\x8A.xlsx";
  const std::optional<std::wstring> wide = platform::wide_from_utf8(name);
  ASSERT_TRUE(wide.has_value());
  // Z o e-diaeresis / two CJK / a surrogate pair . x l s x
  EXPECT_EQ(wide->size(), 3u + 1 + 2 + 1 + 2 + 5);
  EXPECT_EQ((*wide)[2], L'\u00EB');
  EXPECT_EQ(platform::utf8_from_wide(wide->data(), wide->size()), name);

  const char* bad[] = {"\xC3", "a\xFF" "b", "\xED\xA0\x80"};
  for (const char* b : bad) EXPECT_FALSE(platform::wide_from_utf8(b).has_value()) << b;
  EXPECT_FALSE(platform::wide_from_utf8(std::string("a\0b", 3)).has_value());
}

}  // namespace
}  // namespace tabweave

#endif
