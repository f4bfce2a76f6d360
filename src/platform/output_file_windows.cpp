// The destination file (Windows).
//
// Every path is turned into UTF-16 and given to the wide ("W") calls: the
// ANSI forms would read R's UTF-8 in the user's code page.  Files are opened
// with all three share flags, so that nobody is locked out while we write,
// and the replacement is a MoveFileExW with MOVEFILE_REPLACE_EXISTING (plain
// rename refuses an existing target on Windows).  A destination that another
// program holds open without FILE_SHARE_DELETE (a spreadsheet program that
// shows it) cannot be replaced: that is reported as ERROR_SHARING_VIOLATION,
// whose text reads "the file is open in another program", before anything
// is written where it can be seen early, and after the write otherwise.
// A read-only file is refused at once with ERROR_ACCESS_DENIED, as Windows
// programs refuse to save over one.  Paths of MAX_PATH units or more are
// given in their long form (file_api_path), which also covers a temporary
// name that only the added suffix takes past the limit.
#if defined(_WIN32)

#include "platform/windows_api.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/file_sync.h"
#include "platform/output_file.h"
#include "platform/temporary_name.h"
#include "platform/wide_path.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace tabweave {
namespace platform {

namespace {

constexpr DWORD MAX_WRITE = 0x7ff00000;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int MAX_NAME_ATTEMPTS = 100;

int last_error() { return static_cast<int>(GetLastError()); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where the name starts: after the last separator or a drive ("C:name").
size_t base_start(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (is_separator(path[i]) || (i == 1 && path[i] == ':')) start = i + 1;
  }
  return start;
}

// Six name characters that differ between calls and processes.
std::string unique_suffix() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return temporary_suffix(static_cast<uint64_t>(now.QuadPart),
                          static_cast<uint64_t>(GetCurrentProcessId()));
}

std::optional<std::wstring> wide(const std::string& path) { return file_api_path(path); }

// The file a symbolic link at `path` ends at, as UTF-8 in the "\\?\" form;
// `path` itself when it is no link (or the link cannot be resolved: then
// the link is what gets replaced).  `file` is `path` opened, which follows
// links.
std::string follow_link(const std::string& path, const std::wstring& wide_path, HANDLE file) {
  const DWORD attributes = GetFileAttributesW(wide_path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, VOLUME_NAME_DOS);
  if (needed == 0) return path;
  std::wstring final_path(needed, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, final_path.data(), needed, VOLUME_NAME_DOS);
  if (length == 0 || length >= needed) return path;
  const std::string utf8 = utf8_from_wide(final_path.data(), length);
  return utf8.empty() ? path : utf8;
}

// Whether some program holds `target` open in a way that forbids replacing
// it: asking for delete access fails with a sharing violation then.
bool held_open(const std::wstring& target) {
  const HANDLE probe = CreateFileW(target.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

HANDLE create_for_writing(const std::wstring& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

OpenFailure OutputFile::open(std::string_view path, OutputFile& out, DestinationUse use) {
  out.abandon();
  std::string target(path);
  std::optional<std::wstring> wide_target = wide(target);
  if (!wide_target || wide_target->empty()) {
    return OpenFailure{static_cast<int>(ERROR_INVALID_NAME), false};
  }

  // What is there now: nothing, a directory, a file, or a device or pipe
  // (NUL, CON, \\.\pipe\...).  Opening with no access rights works whatever
  // the sharing of other programs' handles.
  bool exists = false;
  const HANDLE look = CreateFileW(wide_target->c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (look != INVALID_HANDLE_VALUE) {
    exists = true;
    const DWORD type = GetFileType(look);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool have_info = type == FILE_TYPE_DISK && GetFileInformationByHandle(look, &info);
    if (have_info) {
      // A link keeps pointing at the new file: the file it ends at is the
      // one replaced.
      const std::string linked = follow_link(target, *wide_target, look);
      if (linked != target) {
        target = linked;
        wide_target = wide(target);
      }
    }
    CloseHandle(look);
    if (!wide_target) return OpenFailure{static_cast<int>(ERROR_INVALID_NAME), false};
    if (have_info && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return OpenFailure{static_cast<int>(ERROR_DIRECTORY_NOT_SUPPORTED), false};
    }
    // A read-only file is not replaced (the rename would be refused only
    // after the whole write): said before any work, as Windows says it.
    if (have_info && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return OpenFailure{static_cast<int>(ERROR_ACCESS_DENIED), false};
    }
    if (type != FILE_TYPE_DISK) {
      if (use == DestinationUse::ReplacementOnly) return OpenFailure{0, false, true};
      const HANDLE stream = create_for_writing(*wide_target, OPEN_EXISTING);
      if (stream == INVALID_HANDLE_VALUE) return OpenFailure{last_error(), false};
      out.handle_ = reinterpret_cast<intptr_t>(stream);
      out.kind_ = OutputKind::Stream;
      return OpenFailure{};
    }
    // Found early, before any work: the same check runs again at the end.
    if (held_open(*wide_target)) {
      return OpenFailure{static_cast<int>(ERROR_SHARING_VIOLATION), false};
    }
  }

  const size_t start = base_start(target);
  const std::string prefix = target.substr(0, start) + "." +
                             short_base(target.substr(start)) + TEMPORARY_MARK;
  int code = 0;
  for (int attempt = 0; attempt < MAX_NAME_ATTEMPTS; ++attempt) {
    std::string temporary = prefix + unique_suffix();
    const std::optional<std::wstring> wide_temporary = wide(temporary);
    if (!wide_temporary) return OpenFailure{static_cast<int>(ERROR_INVALID_NAME), false};
    const HANDLE file = create_for_writing(*wide_temporary, CREATE_NEW);
    if (file != INVALID_HANDLE_VALUE) {
      out.handle_ = reinterpret_cast<intptr_t>(file);
      out.kind_ = OutputKind::Replacement;
      out.replaces_existing_ = exists;
      out.temporary_ = std::move(temporary);
      out.destination_ = target;
      return OpenFailure{};
    }
    code = last_error();
    if (code != static_cast<int>(ERROR_FILE_EXISTS) &&
        code != static_cast<int>(ERROR_ALREADY_EXISTS)) {
      break;
    }
  }

  // No file can be made beside an existing one: write it in place.
  if (exists && code == static_cast<int>(ERROR_ACCESS_DENIED)) {
    if (use == DestinationUse::ReplacementOnly) return OpenFailure{code, false, true};
    const HANDLE file = create_for_writing(*wide_target, TRUNCATE_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return OpenFailure{last_error(), false};
    out.handle_ = reinterpret_cast<intptr_t>(file);
    out.kind_ = OutputKind::InPlace;
    return OpenFailure{};
  }
  return OpenFailure{code, false};
}

int OutputFile::write_some(const void* data, size_t n, size_t* written) noexcept {
  *written = 0;
  DWORD done = 0;
  const DWORD ask = n < MAX_WRITE ? static_cast<DWORD>(n) : MAX_WRITE;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, ask, &done, nullptr)) {
    return last_error();
  }
  *written = done;
  return 0;
}

int OutputFile::write_at(uint64_t offset, const void* data, size_t n) noexcept {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // A positioned WriteFile on a synchronous handle moves the file pointer:
  // it is put back at the end afterwards.
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_CURRENT)) return last_error();
  const auto* bytes = static_cast<const uint8_t*>(data);
  int code = 0;
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    const DWORD ask = n < MAX_WRITE ? static_cast<DWORD>(n) : MAX_WRITE;
    if (!WriteFile(file, bytes, ask, &done, &at)) {
      code = last_error();
      break;
    }
    if (done == 0) {
      code = static_cast<int>(ERROR_WRITE_FAULT);
      break;
    }
    bytes += done;
    offset += done;
    n -= done;
  }
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && code == 0) code = last_error();
  return code;
}

// Pipes here are written with blocking calls; nothing reports WouldBlock.
bool OutputFile::wait_writable(int) noexcept { return true; }

int OutputFile::finish() noexcept {
  if (handle_ == INVALID) return 0;
  const intptr_t handle = handle_;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  handle_ = INVALID;
  // As on POSIX systems: a file that replaces one reaches the disk before
  // it takes the name.
  int code = end_background_sync();
  if (kind_ == OutputKind::Replacement && replaces_existing_) {
    const int last = sync_file_data(handle);
    if (code == 0) code = last;
  }
  if (!CloseHandle(file) && code == 0) code = last_error();
  if (code != 0) remove_temporary();
  return code;
}

int OutputFile::put_in_place() noexcept {
  int code = 0;
  const std::optional<std::wstring> from = wide(temporary_);
  const std::optional<std::wstring> to = wide(destination_);
  if (!from || !to) {
    code = static_cast<int>(ERROR_INVALID_NAME);
  } else if (!MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    code = last_error();
    // Windows says "access denied" when the target is open without
    // delete sharing; tell that apart from a real lack of rights.
    if (code == static_cast<int>(ERROR_ACCESS_DENIED) && held_open(*to)) {
      code = static_cast<int>(ERROR_SHARING_VIOLATION);
    }
  }
  if (code != 0) remove_temporary();
  temporary_.clear();
  return code;
}

void OutputFile::remove_temporary() noexcept {
  if (kind_ != OutputKind::Replacement || temporary_.empty()) return;
  if (const std::optional<std::wstring> from = wide(temporary_)) DeleteFileW(from->c_str());
  temporary_.clear();
}

void OutputFile::abandon() noexcept {
  // A sync still running uses the handle.
  (void)end_background_sync();
  if (handle_ != INVALID) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = INVALID;
  remove_temporary();
}

}  // namespace platform
}  // namespace tabweave

#endif
