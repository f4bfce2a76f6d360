// Well-formedness of UTF-8 text (RFC 3629).
#ifndef TABWEAVE_LIB_UTF8_H
#define TABWEAVE_LIB_UTF8_H

#include <cstddef>

namespace tabweave {

// True when the n bytes at p are well-formed UTF-8: no overlong forms, no
// surrogate code points, nothing above U+10FFFF, no truncated sequence.
bool is_utf8(const char* p, size_t n) noexcept;

}  // namespace tabweave

#endif
