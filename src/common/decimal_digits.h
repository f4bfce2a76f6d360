// Decimal digit generation shared by the row-number, integer and double
// texts.
#ifndef TABWEAVE_COMMON_DECIMAL_DIGITS_H
#define TABWEAVE_COMMON_DECIMAL_DIGITS_H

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

inline constexpr uint64_t POWERS_OF_TEN[20] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

// Number of decimal digits of `value` (1 for zero).  1233 / 4096 is just
// below log10(2), so the bit length gives the digit count or one less, and
// one comparison with a power of ten settles which: no division chain.
inline unsigned digit_count(uint64_t value) noexcept {
  const uint64_t nonzero = value | 1;
  const unsigned bits = 64u - static_cast<unsigned>(__builtin_clzll(nonzero));
  const unsigned guess = (bits * 1233u) >> 12;
  return guess + 1u - (nonzero < POWERS_OF_TEN[guess] ? 1u : 0u);
}

// The eight digits of `value` < 10^8, with leading zeros, as eight bytes in
// text order (a little-endian load of the text).  The value is cut into
// halves of four digits, each half into pairs, each pair into digits, all
// lanes of one 64-bit word at once: multiplications by reciprocals
// (2^40 / 10^4, 2^19 / 100 and 2^10 / 10, rounded up, exact for these
// ranges) instead of a chain of dependent divisions.  No lane's product
// reaches the next lane, and the masks keep each quotient's own bits.
inline uint64_t eight_digits(uint32_t value) noexcept {
  const uint64_t high4 = (uint64_t{value} * 109951163u) >> 40;
  const uint64_t fours = high4 | ((value - high4 * 10000u) << 32);
  const uint64_t high2 = ((fours * 5243u) >> 19) & 0x0000007F0000007FULL;
  const uint64_t twos = high2 | ((fours - 100u * high2) << 16);
  const uint64_t high1 = ((twos * 103u) >> 10) & 0x000F000F000F000FULL;
  const uint64_t ones = high1 | ((twos - 10u * high1) << 8);
  const uint64_t text = ones + 0x3030303030303030ULL;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return __builtin_bswap64(text);
#else
  return text;
#endif
}

// Moves the characters of a word of text (as eight_digits gives it)
// `chars` places towards its start, dropping the first ones, or towards its
// end; chars < 8.  Little-endian words keep the first character in the
// low byte.
inline uint64_t text_toward_start(uint64_t text, unsigned chars) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return text << (8 * chars);
#else
  return text >> (8 * chars);
#endif
}

inline uint64_t text_toward_end(uint64_t text, unsigned chars) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return text >> (8 * chars);
#else
  return text << (8 * chars);
#endif
}

// The last `n` (1 to 8) digits of `value` < 10^8 at the start of a word.
inline uint64_t last_digits(uint32_t value, unsigned n) noexcept {
  return text_toward_start(eight_digits(value), 8 - n);
}

// The digits of a 32-bit value as the sixteen bytes they take in text order
// (at most ten count), held in two words: built in registers and stored with
// two word stores, never read back through memory.
struct DigitWords {
  uint64_t first8;
  uint64_t next8;
  unsigned size;
};

inline DigitWords digit_words(uint32_t value) noexcept {
  const unsigned n = digit_count(value);
  if (n <= 8) return DigitWords{last_digits(value, n), 0, n};
  // Nine or ten digits: the one or two leading ones, then eight more.
  const uint32_t high = value / 100000000u;
  const unsigned lead = n - 8;
  const uint64_t tail = eight_digits(value - high * 100000000u);
  return DigitWords{last_digits(high, lead) | text_toward_end(tail, lead),
                    text_toward_start(tail, 8 - lead), n};
}

// Writes `value` < 10^n as exactly n digits (1 to 17, leading zeros
// included) at dst[0..n), eight at a time in whole-word stores: the caller
// provides room for max(8, n) bytes, and the bytes past the digits are
// overwritten.  Only stores, so nothing waits for them to land.
inline void store_digits(char* dst, uint64_t value, unsigned n) noexcept {
  auto store = [](char* at, uint64_t text) { std::memcpy(at, &text, 8); };
  if (n <= 8) {
    store(dst, last_digits(static_cast<uint32_t>(value), n));
  } else if (n <= 16) {
    const uint64_t high = value / 100000000u;
    store(dst, last_digits(static_cast<uint32_t>(high), n - 8));
    store(dst + n - 8, eight_digits(static_cast<uint32_t>(value - high * 100000000u)));
  } else {
    const uint64_t high = value / 10000000000000000ULL;
    const uint64_t rest = value - high * 10000000000000000ULL;
    const uint64_t middle = rest / 100000000u;
    store(dst, last_digits(static_cast<uint32_t>(high), n - 16));
    store(dst + n - 16, eight_digits(static_cast<uint32_t>(middle)));
    store(dst + n - 8, eight_digits(static_cast<uint32_t>(rest - middle * 100000000u)));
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
