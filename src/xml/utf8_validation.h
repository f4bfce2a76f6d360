// Whether bytes are well-formed UTF-8: the check every text cell from the
// host passes before it is written.
#ifndef TABWEAVE_XML_UTF8_VALIDATION_H
#define TABWEAVE_XML_UTF8_VALIDATION_H

#include <cstddef>

namespace tabweave {

// True when the n bytes at p are well-formed UTF-8 (RFC 3629): no overlong
// forms, no surrogate code points, nothing above U+10FFFF, no truncated
// sequence.
bool is_utf8(const char* p, size_t n) noexcept;

}  // namespace tabweave

#endif
