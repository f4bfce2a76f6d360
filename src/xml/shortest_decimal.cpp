#include "xml/shortest_decimal.h"

#include <charconv>

#ifdef TABWEAVE_HAVE_FMT
// Header-only: nothing to link, and the digit search inlines into the caller.
#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY
#endif
#include <fmt/format.h>
#endif

namespace tabweave {

ShortestDecimal shortest_decimal_to_chars(double value) noexcept {
  // The scientific form "d[.ddd]e±XX" carries exactly the shortest digits,
  // with no trailing zeros.
  char text[32];
  const char* const end =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const char* s = text;
  uint64_t significand = static_cast<uint64_t>(*s++ - '0');
  int fraction_digits = 0;
  if (*s == '.') {
    for (++s; *s != 'e'; ++s, ++fraction_digits) {
      significand = significand * 10 + static_cast<uint64_t>(*s - '0');
    }
  }
  ++s;  // 'e'
  const bool negative = *s == '-';
  ++s;  // sign
  int exponent = 0;
  for (; s < end; ++s) exponent = exponent * 10 + (*s - '0');
  if (negative) exponent = -exponent;
  return ShortestDecimal{significand, exponent - fraction_digits};
}

#ifdef TABWEAVE_HAVE_FMT

ShortestDecimal shortest_decimal(double value) noexcept {
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  return ShortestDecimal{decimal.significand, decimal.exponent};
}

bool shortest_decimal_uses_fmt() noexcept { return true; }

#else

ShortestDecimal shortest_decimal(double value) noexcept { return shortest_decimal_to_chars(value); }

bool shortest_decimal_uses_fmt() noexcept { return false; }

#endif

}  // namespace tabweave
