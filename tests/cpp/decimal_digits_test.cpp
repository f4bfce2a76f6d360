// The digit helpers behind every number cell, checked exhaustively where the
// range allows and against plain arithmetic elsewhere.
#include "common/decimal_digits.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "xml/shortest_decimal.h"

namespace tabweave {
namespace {

// Pads std::to_string with zeros on the left, so 42 at width 5 gives "00042". A value that already
// has width digits or more comes back whole, never cut.
std::string padded_decimal(uint64_t value, unsigned width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// Every value below 10^8, against a decimal odometer counting alongside.
TEST(DecimalDigits, EightDigitsOfEveryValueBelow1e8) {
  // Holds the text of v at the top of each pass. It is kept as characters, so the expected digits
  // come from no division that could share an error with the code under test.
  char expected[8];
  std::memset(expected, '0', sizeof expected);
  size_t mismatches = 0;
  for (uint32_t v = 0; v < 100000000u; ++v) {
    // The eight bytes of the integer, in memory order, are the text itself, first digit at the
    // lowest address. That is why memcmp can compare them directly.
    const uint64_t text = detail::eight_digits(v);
    // The counter moves only on a mismatch, and only the first five are printed. A broken helper
    // then can't flood the log with up to 10^8 failures, while the total still fails the check at
    // the end.
    if (std::memcmp(&text, expected, 8) != 0 && ++mismatches <= 5) {
      ADD_FAILURE() << "eight_digits(" << v << ") = "
                    << std::string(reinterpret_cast<const char*>(&text), 8);
    }
    // Adds one to the text: a digit that passes '9' becomes '0' and the carry moves left,
    // otherwise the loop stops. "00000199" turns two nines to zeros, then 1 to 2, giving
    // "00000200". Testing i first keeps the wrap after 99999999 from writing before the array.
    for (int i = 7; i >= 0 && ++expected[i] > '9'; --i) expected[i] = '0';
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(DecimalDigits, DigitCountAroundEveryPowerOfTenAndTwo) {
  std::vector<uint64_t> values = {0, 1, std::numeric_limits<uint64_t>::max()};
  // 10^19 is the largest power of ten that fits in 64 bits, so k stops at 19. For k = 0 the value
  // p - 1 is 0, which must count as one digit, like "0".
  for (int k = 0; k < 20; ++k) {
    const uint64_t p = detail::POWERS_OF_TEN[k];
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  for (int b = 0; b < 64; ++b) {
    const uint64_t p = uint64_t{1} << b;
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  for (const uint64_t v : values) {
    EXPECT_EQ(detail::digit_count(v), std::to_string(v).size()) << v;
  }
}

// Exactly n digits with leading zeros, and no byte touched past max(8, n).
TEST(DecimalDigits, StoreDigitsWritesTheZeroPaddedDigitsWithinItsRoom) {
  std::mt19937_64 rng(20261217);
  for (unsigned n = 1; n <= 17; ++n) {
    const uint64_t limit = detail::POWERS_OF_TEN[n];
    // Besides the ends of the range, these straddle the point where a leading zero appears: for n
    // = 3 they include 100 and 99, which must give "100" and "099".
    std::vector<uint64_t> values = {0, 1, limit - 1, limit / 10, limit / 10 - 1};
    for (int i = 0; i < 2000; ++i) values.push_back(rng() % limit);
    for (const uint64_t v : values) {
      char buffer[32];
      std::memset(buffer, '#', sizeof buffer);
      detail::store_digits(buffer, v, n);
      EXPECT_EQ(std::string(buffer, n), padded_decimal(v, n)) << "n=" << n;
      // Below eight digits a store may fill a whole 8-byte word. For n = 3 the bytes 3 to 7 may
      // hold anything, while bytes 8 to 31 must still be '#'.
      const size_t room = n < 8 ? 8 : n;
      EXPECT_EQ(std::string(buffer + room, sizeof buffer - room),
                std::string(sizeof buffer - room, '#'))
          << "n=" << n << " value " << v;
    }
  }
}

// Every sheet row number, values around each power of ten and random ones.
TEST(DecimalDigits, DigitWordsHoldTheTextOfA32BitValue) {
  std::vector<uint32_t> values;
  for (uint32_t v = 0; v <= 1100000; ++v) values.push_back(v);
  // 10^9 is the last power of ten below 2^32, so neither the cast nor p + 1 overflows.
  for (int k = 1; k <= 9; ++k) {
    const auto p = static_cast<uint32_t>(detail::POWERS_OF_TEN[k]);
    values.insert(values.end(), {p - 1, p, p + 1});
  }
  values.push_back(UINT32_MAX);
  std::mt19937 rng(20261217);
  for (int i = 0; i < 200000; ++i) values.push_back(static_cast<uint32_t>(rng()));
  size_t mismatches = 0;
  for (const uint32_t v : values) {
    const detail::DigitWords words = detail::digit_words(v);
    char text[16];
    // The two words laid end to end form the text, and only the first size characters count.
    // UINT32_MAX has ten digits, so its last two come from next8.
    std::memcpy(text, &words.first8, 8);
    std::memcpy(text + 8, &words.next8, 8);
    if (std::string(text, words.size) != std::to_string(v) && ++mismatches <= 5) {
      ADD_FAILURE() << v << " gave " << std::string(text, words.size);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The library's digits are std::to_chars' digits: the same text whichever
// the build uses.
TEST(ShortestDecimal, LibraryDigitsEqualToCharsDigits) {
  if (!shortest_decimal_uses_fmt()) GTEST_SKIP() << "built without {fmt}: one source of digits";
  std::vector<double> values = {DBL_MIN, DBL_MAX, std::numeric_limits<double>::denorm_min(),
                                0.1, 0.3, 1.0 / 3.0, 5e-324, 1e23, 9007199254740993.0, 123.456};
  // Every power of two a double can hold, from the smallest subnormal up. Above the subnormals,
  // the gap below a power of two is half the gap above it, an uneven case for shortest digits.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  for (int e = -323; e <= 308; ++e) {
    const double v = std::pow(10.0, e);
    values.insert(values.end(), {v, std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)});
  }
  std::mt19937_64 rng(0xd1a9b0c5ULL);
  while (values.size() < 1000000) {
    // Clearing the sign bit leaves non-negative patterns spread over all exponents; infinities,
    // NaNs and zero are dropped below. The uniform draw adds values of everyday size.
    uint64_t bits = rng() & 0x7FFFFFFFFFFFFFFFULL;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v) && v > 0) values.push_back(v);
    values.push_back(std::uniform_real_distribution<double>(0.0, 1000.0)(rng));
  }
  size_t mismatches = 0;
  for (const double v : values) {
    // The uniform draw can return exactly 0, which is skipped here.
    if (!(v > 0) || !std::isfinite(v)) continue;
    const ShortestDecimal library = shortest_decimal(v);
    const ShortestDecimal reference = shortest_decimal_to_chars(v);
    // The significand must also carry no trailing zero: 100 has to come out as 1 with exponent 2,
    // not as 100 with exponent 0.
    const bool same = library.significand == reference.significand &&
                      library.exponent == reference.exponent && library.significand % 10 != 0;
    if (!same && ++mismatches <= 5) {
      ADD_FAILURE() << std::hexfloat << v << ": " << library.significand << "e"
                    << library.exponent << " against " << reference.significand << "e"
                    << reference.exponent;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tabweave
