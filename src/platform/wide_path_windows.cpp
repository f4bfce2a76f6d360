// UTF-8 <-> UTF-16 and the long form of paths (Windows).
#if defined(_WIN32)

#include "platform/windows_api.h"

#include <climits>

#include "platform/wide_path.h"

namespace tabweave {
namespace platform {

std::optional<std::wstring> wide_from_utf8(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<size_t>(INT_MAX) ||
      utf8.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const int in = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, wide.data(), units) !=
      units) {
    return std::nullopt;
  }
  return wide;
}

std::optional<std::wstring> file_api_path(std::string_view utf8) {
  std::optional<std::wstring> wide = wide_from_utf8(utf8);
  if (!wide || wide->size() < MAX_PATH) return wide;
  // Already in a form the system takes as is: \\?\ or \\.\ .
  if (wide->size() >= 4 && (*wide)[0] == L'\\' && (*wide)[1] == L'\\' &&
      ((*wide)[2] == L'?' || (*wide)[2] == L'.') && (*wide)[3] == L'\\') {
    return wide;
  }
  // The prefix turns off the system's own clean-up (relative parts, "..",
  // forward slashes), so the full path is made first.
  const DWORD needed = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;  // the call that uses it reports the error
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide->c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    return L"\\\\?\\UNC" + full.substr(1);  // \\server\share -> \\?\UNC\server\share
  }
  return L"\\\\?\\" + full;
}

std::string utf8_from_wide(const wchar_t* wide, size_t length) {
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) return std::string();
  const int in = static_cast<int>(length);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, in, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, in, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace platform
}  // namespace tabweave

#endif
