#include "xml/number_text.h"

#include <cmath>
#include <cstring>

#include "common/decimal_digits.h"
#include "xml/shortest_decimal.h"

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

  // Every other value: the shortest digits from the library, laid out here.
  // p is the position of the decimal point counted from the left of the n
  // digits, k the power of ten of the last digit.  Digits go out in
  // whole-word stores that may pass the end of a piece; the next piece, or
  // the end of the text, covers that (the scratch room callers provide).
  const ShortestDecimal decimal = shortest_decimal(value);
  const uint64_t digits = decimal.significand;
  const int n = static_cast<int>(detail::digit_count(digits));
  const int k = decimal.exponent;
  const int p = k + n;

  if (p > 0 && p <= 16 && k < 0) {
    // "ddd.ddd".  A value with digits after the point lies below 2^53,
    // where every integer is a double: its shortest digits read back as the
    // value, so no integer lies between the two and their whole parts are
    // equal.  The two parts come apart without a division.
    const int fraction_digits = -k;
    const auto whole = static_cast<uint64_t>(value);
    const uint64_t fraction = digits - whole * detail::POWERS_OF_TEN[fraction_digits];
    detail::store_digits(out, whole, static_cast<unsigned>(p));
    out[p] = '.';
    detail::store_digits(out + p + 1, fraction, static_cast<unsigned>(fraction_digits));
    return static_cast<size_t>(out + n + 1 - dst);
  }
  if (p > -5 && p <= 0) {
    // "0.000ddd": up to four zeros after the point.
    std::memcpy(out, "0.0000", 6);
    out += 2 - p;
    detail::store_digits(out, digits, static_cast<unsigned>(n));
    return static_cast<size_t>(out + n - dst);
  }
  if (k >= 0 && p <= 16) {
    // A whole number above 2^53: digits, zeros, ".0".
    detail::store_digits(out, digits, static_cast<unsigned>(n));
    out += n;
    std::memcpy(out, "0000000000000000", 16);
    out += k;
    std::memcpy(out, ".0", 2);
    return static_cast<size_t>(out + 2 - dst);
  }
  // "d.ddde-X": the first digit, the point, the other n - 1.
  const uint64_t first = digits / detail::POWERS_OF_TEN[n - 1];
  *out++ = static_cast<char>('0' + first);
  if (n > 1) {
    *out++ = '.';
    detail::store_digits(out, digits - first * detail::POWERS_OF_TEN[n - 1],
                         static_cast<unsigned>(n - 1));
    out += n - 1;
  }
  *out++ = 'e';
  int e = p - 1;
  if (e < 0) {
    *out++ = '-';
    e = -e;
  }
  out = detail::digits_forward(out, static_cast<uint64_t>(e));
  return static_cast<size_t>(out - dst);
}

void write_f64_text(ByteBuffer& out, double value) {
  char text[F64_TEXT_SCRATCH];
  out.append(text, format_f64_text(text, value));
}

}  // namespace tabweave
