#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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
