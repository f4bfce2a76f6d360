// UTF-8 <-> UTF-16 for the Windows API.  Paths arrive from R as UTF-8; the
// ANSI ("A") forms of the file calls would read them in the user's code
// page and mangle every non-ASCII name, so each file call takes the wide
// form of the path.
#ifndef TABWEAVE_PLATFORM_WIDE_PATH_H
#define TABWEAVE_PLATFORM_WIDE_PATH_H

#if defined(_WIN32)

#include <optional>
#include <string>
#include <string_view>

namespace tabweave {
namespace platform {

// The UTF-16 form of `utf8`, or nothing when it is not valid UTF-8 or holds
// a NUL (which would cut the name short).
std::optional<std::wstring> wide_from_utf8(std::string_view utf8);

// The UTF-8 form of `length` UTF-16 units (unpaired surrogates become
// U+FFFD).
std::string utf8_from_wide(const wchar_t* wide, size_t length);

}  // namespace platform
}  // namespace tabweave

#endif
#endif
