#include "xml/utf8_validation.h"

#include <cstdint>
#include <cstring>

namespace tabweave {

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

inline bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_utf8(const char* p, size_t n) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  size_t i = 0;
  while (i < n) {
    // Most text is ASCII: skip it eight bytes at a time, and the last few
    // bytes in one or two words.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if (word & HIGH_BITS) break;
      i += 8;
    }
    if (i >= n) break;
    // Fewer than eight bytes left: a word or two may find them all ASCII.
    if (i + 8 > n && s[i] < 0x80 && is_ascii(p + i, n - i)) break;
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    // The first continuation byte carries the range limits that exclude
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;  // 80-C1 and F5-FF never start a sequence
    }
    if (n - i <= extra) return false;
    const unsigned char first = s[i + 1];
    if (first < lo || first > hi) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if (!is_continuation(s[i + k])) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace tabweave
