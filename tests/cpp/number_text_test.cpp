/*
 * Checks the exact text written for 64-bit integers and doubles, first against tables of known
 * results and then in bulk. The bulk tests share two sources of doubles, one of hand-picked
 * boundaries and one pseudo-random, and run the writer over both. One compares with Python's repr:
 * both texts are reduced to sign, digits and decimal point, and the expected cell text is rebuilt
 * from Python's digits. The others read the text back with strtod and watch the bytes behind the
 * scratch buffer. Doubles are compared by their bits, so a lost minus sign on zero counts as a
 * failure.
 */
#include "xml/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "archive_test_support.h"

namespace tabweave {
namespace {

// Returns a string of its own because the view refers to a buffer that ends with this function.
std::string i64_text(int64_t value) {
  ByteBuffer out;
  write_i64_decimal(out, value);
  return std::string(out.view());
}

std::string f64_text(double value) {
  ByteBuffer out;
  write_f64_text(out, value);
  return std::string(out.view());
}

// Copying the bytes is the defined way to reinterpret them; a pointer cast would break the
// aliasing rules. Every pattern is accepted, including infinities and NaN, so callers have to
// filter.
double from_bits(uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Needed for comparisons because == takes 0.0 and -0.0 as equal although their texts differ.
uint64_t to_bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(NumberText, I64Cases) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // INT64_MIN is the case to watch: its magnitude is one more than INT64_MAX, so negating it as
  // int64_t would overflow.
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {-42, "-42"},
      {10, "10"},
      {-100, "-100"},
      {2147483647, "2147483647"},
      {-2147483647, "-2147483647"},
      {-2147483648LL, "-2147483648"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(i64_text(c.value), c.text) << c.value;
  ByteBuffer all;
  std::string expected;
  // All numbers go into one buffer, which also shows that each write continues where the last one
  // ended. The step shares no factor with 10, so the last digit runs through all ten values.
  for (int64_t v = -100000; v <= 100000; v += 13) {
    write_i64_decimal(all, v);
    all.push_back(' ');
    expected += std::to_string(v) + " ";
  }
  EXPECT_EQ(all.view(), expected);
}

TEST(NumberText, F64Cases) {
  struct Case {
    double value;
    const char* text;
  };
  // The pairs around the layout limits matter most: 1e15 is written out and 1e16 takes an
  // exponent, 0.00001 is written out and 0.000001 becomes 1e-6. Whole numbers in the fixed layout
  // keep a final .0, while a one-digit mantissa before an exponent has no point.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {3.0, "3.0"},
      {42.0, "42.0"},
      {100.0, "100.0"},
      {1500.0, "1500.0"},
      {3.25, "3.25"},
      {2.5, "2.5"},
      {1234567.891, "1234567.891"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1e300, "1e300"},
      {0.001, "0.001"},
      {0.00001234, "0.00001234"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {12345678901234567890.0, "1.2345678901234567e19"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {9007199254740992.0, "9007199254740992.0"},
      {18014398509481984.0, "1.8014398509481984e16"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.3, "0.3"},
      {2.0 / 3.0, "0.6666666666666666"},
      {DBL_MAX, "1.7976931348623157e308"},
      {-DBL_MAX, "-1.7976931348623157e308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {-DBL_MIN, "-2.2250738585072014e-308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {-0.0000123, "-0.0000123"},
      {123456789012345.6, "123456789012345.6"},
      {1234567890123456.7, "1234567890123456.8"},
  };
  for (const Case& c : cases) {
    const std::string text = f64_text(c.value);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), F64_TEXT_MAX);
  }
}

// Neither writer clears the buffer or adds a separator, so the two numbers stand directly behind
// the tag.
TEST(NumberText, AppendsAfterExistingContent) {
  ByteBuffer out;
  out.append(std::string_view("<v>"));
  write_f64_text(out, 7.0);
  write_i64_decimal(out, -3);
  EXPECT_EQ(out.view(), "<v>7.0-3");
}

// Sign, significant digits (no leading or trailing zeros) and the position
// of the decimal point counted from the left of the digits, read from any
// decimal text such as "-1.5e-07", "0.0001", "1e+16" or "1234.0".
struct Decimal {
  bool negative = false;
  // Empty for zero, whose sign is still kept in `negative`.
  std::string digits;
  // The value is 0.digits times ten to this power: 1234.0 gives digits 1234 and point 4, 0.0001
  // gives digit 1 and point -3.
  int point = 0;
};

// Takes the text by value because the sign and the exponent are cut off as they are read. For
// -1.5e-07 the digits are 15 and the point is 1 - 7 = -6. The text must be a finite number; there
// is no handling for inf or nan.
Decimal parse_decimal(std::string text) {
  Decimal d;
  if (!text.empty() && text[0] == '-') {
    d.negative = true;
    text.erase(0, 1);
  }
  int exponent = 0;
  const size_t e = text.find_first_of("eE");
  if (e != std::string::npos) {
    // stoi reads a plus sign and leading zeros in base ten, so +16 gives 16 and -07 gives -7.
    exponent = std::stoi(text.substr(e + 1));
    text.erase(e);
  }
  const size_t dot = text.find('.');
  // Without a dot the length is npos and the whole text is taken.
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  std::string all = whole + fraction;
  int point = static_cast<int>(whole.size()) + exponent;
  const size_t lead = all.find_first_not_of('0');
  if (lead == std::string::npos) return d;  // zero
  all.erase(0, lead);
  // Each leading zero removed moves the point one place left. Trailing zeros lie to the right of
  // the counted digits and leave it alone.
  point -= static_cast<int>(lead);
  all.erase(all.find_last_not_of('0') + 1);
  d.digits = all;
  d.point = point;
  return d;
}

// The cell layout of a digit string, written out from the layout rules.
std::string layout(const Decimal& d) {
  // Works from the digits alone and shares no code with the writer, so it can serve as the
  // expectation for it.
  const std::string sign = d.negative ? "-" : "";
  if (d.digits.empty()) return sign + "0.0";
  const int n = static_cast<int>(d.digits.size());
  const int p = d.point;
  // The number of zeros to fill in between the last digit and the decimal point; negative when
  // some digits belong behind the point.
  const int k = p - n;
  // Digits 15 with point 4 give k = 2 and the text 1500.0. For 1e15 the point is 16 and still
  // fits, for 1e16 it is 17 and falls through to the exponent.
  if (k >= 0 && p <= 16) return sign + d.digits + std::string(k, '0') + ".0";
  // Here k is negative, so at least one digit is left for the fraction: 325 with point 1 gives
  // 3.25.
  if (p > 0 && p <= 16) return sign + d.digits.substr(0, p) + "." + d.digits.substr(p);
  // Digit 1 with point -4 gives 0.00001; with point -5 it falls through and becomes 1e-6.
  if (p > -5 && p <= 0) return sign + "0." + std::string(-p, '0') + d.digits;
  std::string mantissa = d.digits.substr(0, 1);
  if (n > 1) mantissa += "." + d.digits.substr(1);
  // The mantissa has one digit before its point, so the exponent is one less than the counted
  // position.
  return sign + mantissa + "e" + std::to_string(p - 1);
}

// The comparison with Python trusts this pair of helpers for its expected text, so they are first
// checked on fixed examples.
TEST(NumberText, LayoutHelperAgreesWithExamples) {
  EXPECT_EQ(layout(parse_decimal("1e+16")), "1e16");
  EXPECT_EQ(layout(parse_decimal("1.5e-07")), "1.5e-7");
  EXPECT_EQ(layout(parse_decimal("0.0001")), "0.0001");
  EXPECT_EQ(layout(parse_decimal("-1234.0")), "-1234.0");
  EXPECT_EQ(layout(parse_decimal("-0.0")), "-0.0");
  EXPECT_EQ(layout(parse_decimal("5e-324")), "5e-324");
}

std::vector<double> edge_values() {
  std::vector<double> values = {
      0.0, -0.0, 1.0, 0.1, 0.2, 0.3, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0,
      DBL_MAX, DBL_MIN, std::numeric_limits<double>::denorm_min(),
      std::nextafter(DBL_MIN, 0.0),                       // largest subnormal
      std::nextafter(DBL_MAX, 0.0),
      std::nextafter(std::numeric_limits<double>::denorm_min(), 1.0),
      9007199254740992.0, 9007199254740994.0, 9007199254740990.0,  // around 2^53
      18014398509481984.0, 18014398509481988.0,                    // 2^54 and next
      1234567890123456.0, 1234567890123456.7, 12345678901234567.0,
      0.1234567890123456, 0.12345678901234567, 123456789012345680.0,
      12345678901234567890.0, 4.35, 5e-324, 1e23, 8.41e21, 5.0e-310,
      2.2250738585072011e-308, 0.000099999999999999991, 0.0001, 0.00001,
      9.999999999999999e15, 9.9999999999999998e15, 1e16, 1e15,
  };
  // Each power of ten comes with its two neighbours, where the shortest digits jump from one to
  // many. The range runs from subnormals to the largest finite power, and parsing text gives the
  // double nearest to it, which pow need not.
  for (int e = -320; e <= 308; ++e) {
    const std::string text = "1e" + std::to_string(e);
    const double v = std::strtod(text.c_str(), nullptr);
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, HUGE_VAL));
  }
  // The powers of two from the smallest subnormal to the largest finite one. At most of them the
  // gap to the next lower double is half the gap to the next higher, an uneven case for choosing
  // the shortest digits.
  for (int e = -1074; e <= 1023; ++e) values.push_back(std::ldexp(1.0, e));
  for (int i = 0; i <= 10000; ++i) values.push_back(static_cast<double>(i));
  // Values of at most two decimals, and around 2^43, where whether two
  // decimals are the shortest text changes.
  for (int i = 1; i <= 200000; ++i) values.push_back(i / 100.0);
  for (uint64_t around : {uint64_t{1} << 43, (uint64_t{1} << 43) * 100, uint64_t{1} << 50}) {
    for (uint64_t c = around - 300; c <= around + 300; ++c) {
      values.push_back(c / 100.0);
      values.push_back(std::nextafter(c / 100.0, 0.0));
    }
  }
  // Visits every double within 2 of 2^43. The spacing is 2^-10 below it and 2^-9 above, which
  // makes 2048 + 1024 values.
  for (double v = 8796093022208.0 - 2; v < 8796093022208.0 + 2; v = std::nextafter(v, HUGE_VAL)) {
    values.push_back(v);
  }
  // The count is fixed before the loop because the loop itself appends; indexes stay valid when
  // the vector reallocates.
  const size_t plain = values.size();
  for (size_t i = 0; i < plain; ++i) values.push_back(-values[i]);
  return values;
}

std::vector<double> random_values(size_t count) {
  // The fixed seed repeats the same engine sequence on each run, so a failure can be reproduced.
  std::mt19937_64 rng(0x7ab1e5eedULL);
  std::vector<double> values;
  values.reserve(count);
  std::uniform_real_distribution<double> log_scale(-8.0, 19.0);
  while (values.size() < count) {
    const uint64_t bits = rng();
    double v = 0.0;
    // The kind depends on how many values are already held. A rejected value leaves that count
    // alone and the same kind is drawn again, so the shares stay fixed.
    switch (values.size() % 10) {
      case 0: case 1: case 2: case 3: case 4: case 5:  // any bit pattern
        v = from_bits(bits);
        break;
      case 6:  // subnormal
        // The mask keeps the sign and the 52 fraction bits and clears the exponent, which leaves a
        // subnormal or a zero.
        v = from_bits(bits & 0x800FFFFFFFFFFFFFULL);
        break;
      case 7:  // the ranges of the fixed layouts, at full precision
        v = std::pow(10.0, log_scale(rng));
        break;
      case 8:  // integers up to 2^54
        // The shift leaves 54 bits, one more than a double holds exactly, so some of these
        // integers are rounded.
        v = static_cast<double>(bits >> 10);
        break;
      case 9: {  // short decimals such as 123.45 or 0.0072
        // At most seven digits are divided by 10^0 to 10^11: 12345 over 10^2 gives 123.45.
        const double scale = std::pow(10.0, static_cast<int>(bits % 12));
        v = static_cast<double>((bits >> 8) % 10000000) / scale;
        break;
      }
    }
    // Random bit patterns include infinities and NaN, for which the helpers here have no text.
    if (std::isfinite(v)) values.push_back(v);
  }
  return values;
}

// Python's repr gives the shortest round-trip digits (closest among equally
// short ones) in a layout of its own; the digits and the decimal point
// position taken from it must equal ours, and our layout must be the cell
// layout of those digits.
TEST(NumberText, F64MatchesPythonReprOracle) {
  const char* python = "/usr/bin/python3";
  SKIP_WITHOUT_POSIX_SHELL();
  if (!std::filesystem::exists(python)) GTEST_SKIP() << python << " not available";

  std::vector<double> values = edge_values();
  const std::vector<double> random = random_values(1000000);
  values.insert(values.end(), random.begin(), random.end());

  const auto started = std::chrono::steady_clock::now();
  const testing_support::TempDir dir;
  const std::string path = dir.file("oracle.bin");
  {
    // The values travel as raw bits, so Python gets the same doubles without any text conversion.
    // The enclosing block closes the file, and so flushes it, before the command reads it.
    std::ofstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    for (double v : values) {
      const uint64_t bits = to_bits(v);
      unsigned char le[8];
      // Shifting writes the lowest byte first on any host, as the < in the Python format expects.
      for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(bits >> (8 * i));
      file.write(reinterpret_cast<const char*>(le), 8);
    }
    ASSERT_TRUE(file.good());
  }
  const std::string command = std::string(python) +
                              " -c 'import struct,sys\n"
                              "b=open(sys.argv[1],\"rb\").read()\n"
                              "v=struct.unpack(\"<%dd\"%(len(b)//8),b)\n"
                              "sys.stdout.write(\"\\n\".join(map(repr,v))+\"\\n\")' " +
                              path;
  std::string reprs;
  const int status = testing_support::run_command(command, &reprs);
  std::remove(path.c_str());
  ASSERT_EQ(status, 0) << "python oracle failed";

  size_t checked = 0;
  size_t mismatches = 0;
  size_t position = 0;
  ByteBuffer out;
  for (double v : values) {
    // Lines and values are walked in step. The script ends its last line with a newline too, so
    // each value has one to find.
    const size_t end = reprs.find('\n', position);
    ASSERT_NE(end, std::string::npos) << "oracle gave fewer lines than values";
    const std::string repr = reprs.substr(position, end - position);
    position = end + 1;

    out.clear();
    write_f64_text(out, v);
    const std::string ours(out.view());
    const Decimal theirs = parse_decimal(repr);
    const Decimal mine = parse_decimal(ours);
    // The raw texts cannot be compared: for 0.00001 Python writes 1e-05. Both reduce to digit 1
    // and point -4, and the layout is then checked on its own.
    const bool same = mine.negative == theirs.negative && mine.digits == theirs.digits &&
                      mine.point == theirs.point && ours == layout(theirs) &&
                      ours.size() <= F64_TEXT_MAX;
    const bool round_trips = to_bits(std::strtod(ours.c_str(), nullptr)) == to_bits(v);
    if (!same || !round_trips) {
      // Every mismatch is counted but only the first ten are printed, so a broad failure stays
      // readable.
      if (++mismatches <= 10) {
        ADD_FAILURE() << "bits 0x" << std::hex << to_bits(v) << std::dec << ": ours \"" << ours
                      << "\", python repr \"" << repr << "\", expected \"" << layout(theirs)
                      << "\"" << (round_trips ? "" : " (does not round-trip)");
      }
    }
    ++checked;
  }
  EXPECT_EQ(position, reprs.size()) << "oracle gave more lines than values";
  EXPECT_EQ(mismatches, 0u);
  EXPECT_GE(checked, 1000000u);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[ oracle   ] " << checked << " doubles checked against python repr and strtod in "
            << seconds << " s\n";
}

// Needs no Python, so round trips are checked even where the comparison with repr is skipped.
TEST(NumberText, F64RoundTripsThroughStrtod) {
  std::vector<double> values = edge_values();
  const std::vector<double> random = random_values(200000);
  values.insert(values.end(), random.begin(), random.end());
  size_t failures = 0;
  ByteBuffer out;
  for (double v : values) {
    out.clear();
    write_f64_text(out, v);
    const std::string text(out.view());
    if (to_bits(std::strtod(text.c_str(), nullptr)) != to_bits(v) || text.size() > F64_TEXT_MAX) {
      if (++failures <= 10) ADD_FAILURE() << text;
    }
  }
  EXPECT_EQ(failures, 0u);
}

// format_f64_text moves its pieces in fixed-size blocks; nothing past
// F64_TEXT_SCRATCH may change, and the text itself stays within F64_TEXT_MAX.
TEST(NumberText, F64TextStaysWithinItsScratchRoom) {
  std::vector<double> values = edge_values();
  const std::vector<double> random = random_values(100000);
  values.insert(values.end(), random.begin(), random.end());
  size_t failures = 0;
  for (double v : values) {
    // The 16 extra bytes are a guard zone behind the room the formatter may use.
    char buffer[F64_TEXT_SCRATCH + 16];
    // No number text contains #, so a piece of text spilling into the guard zone shows up as a
    // changed byte.
    std::memset(buffer, '#', sizeof buffer);
    const size_t n = format_f64_text(buffer, v);
    const bool inside = std::string(buffer + F64_TEXT_SCRATCH, 16) == std::string(16, '#');
    // The counter stands behind && and so moves only for a failing value.
    if ((!inside || n > F64_TEXT_MAX) && ++failures <= 5) {
      ADD_FAILURE() << "bits 0x" << std::hex << to_bits(v) << ": " << std::string(buffer, n);
    }
  }
  EXPECT_EQ(failures, 0u);
}

}  // namespace
}  // namespace tabweave
