// Whether bytes are well-formed UTF-8: the check every text cell from the
// host passes before it is written.
#ifndef TABWEAVE_XML_UTF8_VALIDATION_H
#define TABWEAVE_XML_UTF8_VALIDATION_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tabweave {

// True when the n bytes at p are all ASCII (and so well-formed UTF-8, and
// the same text in any ASCII-based encoding).  Whole words, the last one
// overlapping the one before.
inline bool is_ascii(const char* p, size_t n) noexcept {
  constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
  auto load8 = [](const char* at) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  };
  if (n >= 8) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      if (load8(p + i) & HIGH_BITS) return false;
    }
    return (load8(p + n - 8) & HIGH_BITS) == 0;
  }
  if (n >= 4) {
    uint32_t first;
    uint32_t last;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&last, p + n - 4, sizeof last);
    return ((first | last) & 0x80808080u) == 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  }
  return true;
}

// True when the n bytes at p are well-formed UTF-8 (RFC 3629): no overlong
// forms, no surrogate code points, nothing above U+10FFFF, no truncated
// sequence.
bool is_utf8(const char* p, size_t n) noexcept;

}  // namespace tabweave

#endif
