// What only Windows does: its error codes and their text, UTF-16 paths,
// replacing an existing file, a destination held open by another program or
// marked read-only, symbolic links, paths past MAX_PATH, and pipes.
#if defined(_WIN32)

#include "platform/windows_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/column.h"
#include "common/write_error.h"
#include "platform/os_error.h"
#include "platform/output_file.h"
#include "platform/wide_path.h"
#include "one_sheet_write.h"
#include "writer/write_workbook.h"

namespace tabweave {
namespace {

TEST(WindowsOsError, CodesKeepTheirClassAndShowOneLineOfSystemText) {
  const struct {
    DWORD code;
    platform::OsErrorClass kind;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, platform::OsErrorClass::NotFound},
      {ERROR_PATH_NOT_FOUND, platform::OsErrorClass::NotFound},
      {ERROR_ACCESS_DENIED, platform::OsErrorClass::PermissionDenied},
      {ERROR_DISK_FULL, platform::OsErrorClass::Other},
      {ERROR_HANDLE_DISK_FULL, platform::OsErrorClass::Other},
      {ERROR_NO_DATA, platform::OsErrorClass::Other},
      {99999, platform::OsErrorClass::Other},
  };
  for (const auto& c : cases) {
    const WriteError error = WriteError::from_os_code(static_cast<int>(c.code));
    EXPECT_EQ(platform::classify_os_error(static_cast<int>(c.code)), c.kind) << c.code;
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

namespace fs = std::filesystem;

// A fresh folder under the temporary directory whose own name is not ASCII,
// removed with everything in it.
class NonAsciiDir {
 public:
  NonAsciiDir() {
    static int serial = 0;
    path_ = fs::temp_directory_path() /
            fs::u8path("tabweave-Zo\xC3\xAB-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(++serial));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~NonAsciiDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  NonAsciiDir(const NonAsciiDir&) = delete;
  NonAsciiDir& operator=(const NonAsciiDir&) = delete;
  fs::path operator/(const std::string& utf8) const { return path_ / fs::u8path(utf8); }
  // The UTF-8 form R would pass.
  std::string utf8(const std::string& name) const { return (*this / name).u8string(); }
  // The names in the folder, as UTF-8.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(path_)) {
      out.push_back(entry.path().filename().u8string());
    }
    return out;
  }

 private:
  fs::path path_;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

struct SmallTable {
  std::vector<double> values{1.5, -2.0, 3.25};
  std::vector<std::string> names{"x"};
  std::vector<Column> columns;
  SmallTable() { columns.push_back(Column::real(values.data(), 3)); }
};

bool is_workbook(const std::string& bytes) {
  return bytes.size() > 100 && bytes.compare(0, 4, "PK\x03\x04") == 0 &&
         bytes.find("xl/worksheets/sheet1.xml") != std::string::npos;
}

// A handle on `path` that shares nothing (share mode 0), as a program that
// locks the file it shows; or that shares reading and writing but not
// deletion, as spreadsheet programs do.
class HeldOpen {
 public:
  HeldOpen(const fs::path& path, DWORD share) {
    handle_ = CreateFileW(path.wstring().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~HeldOpen() { release(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  void release() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

TEST(WindowsFiles, NonAsciiFoldersAndNamesAreOpenedAsWritten) {
  NonAsciiDir dir;
  // Folder "Zoë/日本", file "Übersicht €.xlsx": every name through UTF-16.
  fs::create_directories(dir / "Zo\xC3\xAB/\xE6\x97\xA5\xE6\x9C\xAC");
  const std::string name = "Zo\xC3\xAB/\xE6\x97\xA5\xE6\x9C\xAC/\xC3\x9C" "bersicht \xE2\x82\xAC.xlsx";
  SmallTable table;
  const auto error = write_workbook(dir.utf8(name), "Sheet1", table.names, table.columns, 6);
  ASSERT_FALSE(error) << error->display();
  EXPECT_TRUE(is_workbook(read_all(dir / name)));
  // Nothing else appeared: no name mangled through a code page, no
  // temporary file left.
  std::vector<std::string> inside;
  for (const auto& entry : fs::directory_iterator(dir / "Zo\xC3\xAB/\xE6\x97\xA5\xE6\x9C\xAC")) {
    inside.push_back(entry.path().filename().u8string());
  }
  EXPECT_EQ(inside, std::vector<std::string>{"\xC3\x9C" "bersicht \xE2\x82\xAC.xlsx"});
  EXPECT_EQ(dir.names(), std::vector<std::string>{"Zo\xC3\xAB"});
}

TEST(WindowsFiles, InvalidUtf8PathIsRefusedWithoutCreatingAnything) {
  NonAsciiDir dir;
  SmallTable table;
  const auto error =
      write_workbook(dir.utf8("ok") + "\\bad\xFF.xlsx", "Sheet1", table.names, table.columns, 6);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->os_code(), static_cast<int>(ERROR_INVALID_NAME)) << error->display();
  EXPECT_TRUE(dir.names().empty());
}

TEST(WindowsFiles, ExistingFileIsReplaced) {
  NonAsciiDir dir;
  const fs::path target = dir / "book.xlsx";
  put(target, "old contents");
  SmallTable table;
  const auto error = write_workbook(target.u8string(), "Sheet1", table.names, table.columns, 6);
  ASSERT_FALSE(error) << error->display();
  EXPECT_TRUE(is_workbook(read_all(target)));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.xlsx"});
}

TEST(WindowsFiles, DestinationHeldOpenIsReportedAndKeptIntact) {
  const DWORD shares[] = {0, FILE_SHARE_READ | FILE_SHARE_WRITE};
  for (DWORD share : shares) {
    SCOPED_TRACE(share);
    NonAsciiDir dir;
    const fs::path target = dir / "open \xE6\x97\xA5.xlsx";
    put(target, "old contents");
    HeldOpen holder(target, share);
    ASSERT_TRUE(holder.ok());
    SmallTable table;
    const auto error = write_workbook(target.u8string(), "Sheet1", table.names, table.columns, 6);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "the file is open in another program (os error 32)");
    holder.release();
    EXPECT_EQ(read_all(target), "old contents");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"open \xE6\x97\xA5.xlsx"});
  }
}

// The other program opens the file while ours is being written: the
// replacement at the end is refused, the new file is thrown away.
TEST(WindowsFiles, DestinationOpenedDuringTheWriteIsReportedAtCommit) {
  NonAsciiDir dir;
  const fs::path target = dir / "book.xlsx";
  put(target, "old contents");
  platform::OutputFile out;
  ASSERT_EQ(platform::OutputFile::open(target.u8string(), out).code, 0);
  ASSERT_EQ(out.kind(), platform::OutputKind::Replacement);
  size_t written = 0;
  ASSERT_EQ(out.write_some("new", 3, &written), 0);
  EXPECT_EQ(dir.names().size(), 2u);  // the old file and the temporary one
  HeldOpen holder(target, FILE_SHARE_READ);
  ASSERT_TRUE(holder.ok());
  EXPECT_EQ(out.commit(), static_cast<int>(ERROR_SHARING_VIOLATION));
  holder.release();
  EXPECT_EQ(read_all(target), "old contents");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.xlsx"});
}

TEST(WindowsFiles, PositionedWriteLeavesTheEndInPlace) {
  NonAsciiDir dir;
  const fs::path target = dir / "f.bin";
  platform::OutputFile out;
  ASSERT_EQ(platform::OutputFile::open(target.u8string(), out).code, 0);
  size_t written = 0;
  ASSERT_EQ(out.write_some("abcdef", 6, &written), 0);
  ASSERT_EQ(written, 6u);
  ASSERT_EQ(out.write_at(1, "XY", 2), 0);
  ASSERT_EQ(out.write_some("gh", 2, &written), 0);
  ASSERT_EQ(out.commit(), 0);
  EXPECT_EQ(read_all(target), "aXYdefgh");
}

TEST(WindowsFiles, DirectoryAndDeviceDestinations) {
  NonAsciiDir dir;
  fs::create_directories(dir / "folder");
  SmallTable table;
  const auto error =
      write_workbook(dir.utf8("folder"), "Sheet1", table.names, table.columns, 6);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->os_code(), 336);  // ERROR_DIRECTORY_NOT_SUPPORTED
  // NUL is a device: written directly, never through a temporary file.
  EXPECT_FALSE(write_workbook("NUL", "Sheet1", table.names, table.columns, 6));
}

// A destination marked read-only is refused before any work, with the
// system's "access denied"; the file and its folder stay as they were.
TEST(WindowsFiles, ReadOnlyDestinationIsRefusedAndKept) {
  NonAsciiDir dir;
  const fs::path target = dir / "locked \xC3\xA9.xlsx";
  put(target, "old contents");
  ASSERT_TRUE(SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  SmallTable table;
  const auto error = write_workbook(target.u8string(), "Sheet1", table.names, table.columns, 6);
  SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);  // so it can be removed
  ASSERT_TRUE(error);
  EXPECT_EQ(error->os_code(), static_cast<int>(ERROR_ACCESS_DENIED)) << error->display();
  EXPECT_EQ(read_all(target), "old contents");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"locked \xC3\xA9.xlsx"});
}

// A link to a workbook keeps pointing at it: the file it ends at is replaced.
TEST(WindowsFiles, SymbolicLinkIsFollowed) {
  NonAsciiDir dir;
  fs::create_directories(dir / "real");
  const fs::path target = dir / "real" / "book.xlsx";
  put(target, "old contents");
  const fs::path link = dir / "link \xE6\x97\xA5.xlsx";
  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE: honoured in developer mode.
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), 0x2)) {
    GTEST_SKIP() << "this system does not let the test create a symbolic link (error "
                 << GetLastError() << ")";
  }
  auto is_link = [&] {
    const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  // Wine's CreateSymbolicLinkW reports success and makes nothing.
  if (!is_link()) GTEST_SKIP() << "CreateSymbolicLinkW made no link (wine has only a stub)";
  SmallTable table;
  const auto error = write_workbook(link.u8string(), "Sheet1", table.names, table.columns, 6);
  ASSERT_FALSE(error) << error->display();
  EXPECT_TRUE(is_link()) << "the link was replaced by a file";
  EXPECT_TRUE(is_workbook(read_all(target)));
  std::vector<std::string> inside;
  for (const auto& entry : fs::directory_iterator(dir / "real")) {
    inside.push_back(entry.path().filename().u8string());
  }
  EXPECT_EQ(inside, std::vector<std::string>{"book.xlsx"});
}

// Paths of MAX_PATH (260) units or more need the "\\?\" form.  The test
// makes and reads its folders through that form itself.
std::wstring long_form(const fs::path& absolute) {
  return L"\\\\?\\" + fs::path(absolute).make_preferred().wstring();
}

std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

TEST(WindowsFiles, PathsAtAndPastMaxPathAreWritten) {
  NonAsciiDir dir;
  const std::string base = dir.utf8("");
  // Two destinations: one short enough itself but whose temporary name
  // ("." + name + ".tabweave-" + 6) is not, and one far past the limit,
  // with non-ASCII folder names on the way.
  for (const size_t total : {size_t{MAX_PATH - 8}, size_t{MAX_PATH + 90}}) {
    SCOPED_TRACE(total);
    std::string folder = base + "d\xC3\xA9";
    ASSERT_TRUE(CreateDirectoryW(long_form(fs::u8path(folder)).c_str(), nullptr));
    const std::string name = "book.xlsx";
    while (fs::u8path(folder).wstring().size() + 1 + name.size() < total) {
      const size_t room = total - fs::u8path(folder).wstring().size() - 1 - name.size();
      if (room < 2) break;
      folder += "\\" + std::string(std::min<size_t>(room - 1, 60), 'f');
      ASSERT_TRUE(CreateDirectoryW(long_form(fs::u8path(folder)).c_str(), nullptr));
    }
    // R users write forward slashes: the long form must not keep them.
    const std::string path = folder + "/" + name;
    ASSERT_GE(fs::u8path(path).wstring().size() + 18, size_t{MAX_PATH});
    const std::wstring long_path = long_form(fs::u8path(path));
    SmallTable table;
    for (int round = 0; round < 2; ++round) {  // a new file, then a replacement
      const auto error = write_workbook(path, "Sheet1", table.names, table.columns, 6);
      ASSERT_FALSE(error) << error->display();
      EXPECT_TRUE(is_workbook(read_all(fs::path(long_path))));
      EXPECT_EQ(names_in(long_form(fs::u8path(folder))), std::vector<std::wstring>{L"book.xlsx"});
    }
    // The test's own tree past MAX_PATH is removed through the long form.
    ASSERT_TRUE(DeleteFileW(long_path.c_str()));
    for (std::string f = folder; f.size() >= base.size() + 3; f = f.substr(0, f.rfind('\\'))) {
      RemoveDirectoryW(long_form(fs::u8path(f)).c_str());
    }
  }
}

// A pipe is written in order, without a temporary file; its reader leaving
// is an error code, not a signal as on POSIX systems.
TEST(WindowsFiles, PipeIsAStreamAndAClosedReaderIsAnError) {
  HANDLE read_end = INVALID_HANDLE_VALUE;
  HANDLE write_end = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 4096));
  platform::OutputFile out = platform::OutputFile::adopt(reinterpret_cast<intptr_t>(write_end));
  EXPECT_FALSE(out.seekable());
  size_t written = 0;
  ASSERT_EQ(out.write_some("abc", 3, &written), 0);
  EXPECT_EQ(written, 3u);
  char buffer[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(read_end, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "abc");
  CloseHandle(read_end);
  const int code = out.write_some("def", 3, &written);
  EXPECT_EQ(written, 0u);
  // Windows says ERROR_NO_DATA ("the pipe is being closed"); wine says
  // ERROR_BROKEN_PIPE.
  EXPECT_TRUE(code == static_cast<int>(ERROR_NO_DATA) || code == static_cast<int>(ERROR_BROKEN_PIPE))
      << code;
  EXPECT_EQ(out.commit(), 0);  // closing a stream needs nothing more
}

}  // namespace
}  // namespace tabweave

#endif
