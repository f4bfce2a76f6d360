// Decimal digit generation shared by the row-number and integer texts.
#ifndef TABWEAVE_XML_DECIMAL_DIGITS_H
#define TABWEAVE_XML_DECIMAL_DIGITS_H

#include <cstdint>
#include <cstring>

namespace tabweave {
namespace detail {

// "00" "01" ... "99": two digits per division halves the divisions.
inline constexpr char DIGIT_PAIRS[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the digits of `value` so that they end just before `end`; returns
// the position of the first digit.  The caller provides room for all digits
// of `value` (at most 20).
inline char* digits_backward(char* end, uint64_t value) noexcept {
  char* p = end;
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100) * 2;
    value /= 100;
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + pair, 2);
  }
  if (value >= 10) {
    p -= 2;
    std::memcpy(p, DIGIT_PAIRS + value * 2, 2);
  } else {
    *--p = static_cast<char>('0' + value);
  }
  return p;
}

// Number of decimal digits of `value` (1 for zero).
inline unsigned digit_count(uint64_t value) noexcept {
  unsigned n = 1;
  for (;;) {
    if (value < 10) return n;
    if (value < 100) return n + 1;
    if (value < 1000) return n + 2;
    if (value < 10000) return n + 3;
    value /= 10000;
    n += 4;
  }
}

// Writes the digits of `value` at `dst` and returns the end: counting the
// digits first lets them go straight to their place, with no copy of a
// variable length afterwards.
inline char* digits_forward(char* dst, uint64_t value) noexcept {
  char* end = dst + digit_count(value);
  digits_backward(end, value);
  return end;
}

}  // namespace detail
}  // namespace tabweave

#endif
