#include "xml/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "xml/decimal_digits.h"

namespace tabweave {

namespace {

// 2^43: from here on doubles can lie 0.01 or more apart.
constexpr double TWO_DECIMALS_LIMIT = 8796093022208.0;

}  // namespace

size_t format_i64_decimal(char* dst, int64_t value) noexcept {
  // The magnitude as unsigned, so INT64_MIN needs no special case.
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char* out = dst;
  if (value < 0) *out++ = '-';
  return static_cast<size_t>(detail::digits_forward(out, magnitude) - dst);
}

void write_i64_decimal(ByteBuffer& out, int64_t value) {
  char text[I64_DECIMAL_MAX];
  out.append(text, format_i64_decimal(text, value));
}

size_t format_f64_text(char* dst, double value) noexcept {
  char* out = dst;
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0.0) {
    std::memcpy(out, "0.0", 3);
    return static_cast<size_t>(out + 3 - dst);
  }

  // Whole numbers up to 2^53 (dates, counts) are exact, so their shortest
  // digits are the integer's own and the layout is the integer then ".0".
  if (value <= 9007199254740992.0) {
    const auto whole = static_cast<uint64_t>(value);
    if (static_cast<double>(whole) == value) {
      out = detail::digits_forward(out, whole);
      std::memcpy(out, ".0", 2);
      return static_cast<size_t>(out + 2 - dst);
    }
  }

  // One or two decimals (prices, rounded measures): when value * 100 is a
  // whole number c and c / 100 reads back as value, the text of c / 100 is
  // the shortest.  Below 2^43 neighbouring doubles lie less than 0.01
  // apart, so no other text with at most two decimals (every shorter text
  // is one) reads back as the same value.  The layout is the plain fixed one.
  if (value < TWO_DECIMALS_LIMIT) {
    const double scaled = value * 100.0;
    const auto cents = static_cast<uint64_t>(scaled);
    if (static_cast<double>(cents) == scaled && static_cast<double>(cents) / 100.0 == value) {
      out = detail::digits_forward(out, cents / 100);
      *out++ = '.';
      // Not 0: a whole value took the branch above.
      const unsigned fraction = static_cast<unsigned>(cents % 100);
      std::memcpy(out, detail::DIGIT_PAIRS + 2 * fraction, 2);
      out += fraction % 10 == 0 ? 1 : 2;
      return static_cast<size_t>(out - dst);
    }
  }

  // Below 2^53 the value is not whole, so the library's own shortest text
  // (fixed or scientific, whichever is shorter) is the cell text whenever it
  // came out fixed: the same digits, laid out as the rules lay them out for
  // these magnitudes.  Written in place, it needs no second layout pass.
  if (value < 9007199254740992.0) {
    const std::to_chars_result plain = std::to_chars(out, dst + F64_TEXT_MAX, value);
    if (plain.ec == std::errc() &&
        std::memchr(out, 'e', static_cast<size_t>(plain.ptr - out)) == nullptr) {
      return static_cast<size_t>(plain.ptr - dst);
    }
  }

  // Shortest round-trip digits from the library (Ryu): "d[.ddd]e±XX".
  char sci[32];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, value,
                                            std::chars_format::scientific).ptr;
  char digits[20];
  int n = 0;
  const char* s = sci;
  digits[n++] = *s++;
  if (*s == '.') {
    for (++s; *s != 'e'; ++s) digits[n++] = *s;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  ++s;  // 'e'
  const bool exponent_negative = *s == '-';
  ++s;  // sign
  int exponent = 0;
  for (; s < sci_end; ++s) exponent = exponent * 10 + (*s - '0');
  if (exponent_negative) exponent = -exponent;

  // p: position of the decimal point counted from the left of the digits;
  // k: power of ten of the last digit.
  const int p = exponent + 1;
  const int k = p - n;
  if (k >= 0 && p <= 16) {
    std::memcpy(out, digits, static_cast<size_t>(n));
    out += n;
    std::memset(out, '0', static_cast<size_t>(k));
    out += k;
    std::memcpy(out, ".0", 2);
    out += 2;
  } else if (p > 0 && p <= 16) {
    std::memcpy(out, digits, static_cast<size_t>(p));
    out += p;
    *out++ = '.';
    std::memcpy(out, digits + p, static_cast<size_t>(n - p));
    out += n - p;
  } else if (p > -5 && p <= 0) {
    std::memcpy(out, "0.", 2);
    out += 2;
    std::memset(out, '0', static_cast<size_t>(-p));
    out += -p;
    std::memcpy(out, digits, static_cast<size_t>(n));
    out += n;
  } else {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<size_t>(n - 1));
      out += n - 1;
    }
    *out++ = 'e';
    int e = p - 1;
    if (e < 0) {
      *out++ = '-';
      e = -e;
    }
    char exp_digits[4];
    char* begin = detail::digits_backward(exp_digits + 4, static_cast<uint64_t>(e));
    const size_t len = static_cast<size_t>(exp_digits + 4 - begin);
    std::memcpy(out, begin, len);
    out += len;
  }
  return static_cast<size_t>(out - dst);
}

void write_f64_text(ByteBuffer& out, double value) {
  char text[F64_TEXT_MAX];
  out.append(text, format_f64_text(text, value));
}

}  // namespace tabweave
