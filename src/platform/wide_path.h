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

// The path the wide file calls are given for `utf8`: its UTF-16 form, made
// absolute and given the "\\?\" prefix when it is MAX_PATH units or
// longer (the calls refuse such a path otherwise, unless the process and the
// system both opted into long paths).  A short path stays as written, so
// relative names, forward slashes and device names (NUL) keep their usual
// meaning.  Nothing when `utf8` is not a valid name (see wide_from_utf8).
std::optional<std::wstring> file_api_path(std::string_view utf8);

// The UTF-8 form of `length` UTF-16 units (unpaired surrogates become
// U+FFFD).
std::string utf8_from_wide(const wchar_t* wide, size_t length);

}  // namespace platform
}  // namespace tabweave

#endif
#endif
