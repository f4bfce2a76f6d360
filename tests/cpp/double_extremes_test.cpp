/*
 * Tests the scan that finds the smallest and largest finite value of an array of doubles and flags
 * whether it holds NaN, infinity or a fraction. A table of fixed answers runs through both
 * scan_double_extremes and scan_double_extremes_scalar, so an error common to the two would still
 * show. After that the scalar scan serves as the reference for short arrays with one special value
 * and for longer random ones. Bounds are compared bit by bit throughout.
 */
#include "workbook/double_extremes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace tabweave {
namespace {

constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
// From 2^52 on, neighbouring doubles are at least 1 apart, so no value there has a fraction. Just
// below it the step is 0.5, which makes 2^52 - 0.5 the largest double with one.
constexpr double TWO_52 = 4503599627370496.0;

// Compares representations because == would accept -0.0 for 0.0, and the sign of a zero bound is
// part of what is tested.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same(const DoubleExtremes& a, const DoubleExtremes& b, const char* what) {
  EXPECT_TRUE(same_bits(a.lo, b.lo)) << what << ": lo " << a.lo << " vs " << b.lo;
  EXPECT_TRUE(same_bits(a.hi, b.hi)) << what << ": hi " << a.hi << " vs " << b.hi;
  EXPECT_EQ(a.nan, b.nan) << what;
  EXPECT_EQ(a.infinite, b.infinite) << what;
  EXPECT_EQ(a.fraction, b.fraction) << what;
}

TEST(DoubleExtremes, FindsTheExtremesAndWhatTheValuesHold) {
  struct Case {
    const char* what;
    std::vector<double> values;
    double lo;
    double hi;
    bool nan;
    bool infinite;
    bool fraction;
  };
  // NaN and infinities set their flags but stay out of the bounds: {INF, 4, -INF, 9, 1} gives 1
  // and 9. With nothing finite, lo is INF and hi is -INF, so lo > hi. An array of -0.0 must give
  // bounds of +0.0.
  const Case cases[] = {
      {"whole numbers", {3, -7, 12, 0, 5}, -7, 12, false, false, false},
      {"a fraction last", {1, 2, 3, 4, 5, 6, 7, 8.5}, 1, 8.5, false, false, true},
      {"just below 2^52", {TWO_52 - 0.5}, TWO_52 - 0.5, TWO_52 - 0.5, false, false, true},
      {"2^52 and beyond", {TWO_52, -TWO_52 * 3, 1e300}, -TWO_52 * 3, 1e300, false, false, false},
      {"a tiny fraction", {0, 0, 0, 0, 1e-300}, 0, 1e-300, false, false, true},
      {"missing values", {NAN_, 2, NAN_, NAN_, -1}, -1, 2, true, false, false},
      {"infinities", {INF, 4, -INF, 9, 1}, 1, 9, false, true, false},
      {"nothing finite", {NAN_, INF, -INF, NAN_, INF}, INF, -INF, true, true, false},
      {"negative zero", {-0.0, -0.0, -0.0, -0.0, -0.0}, 0, 0, false, false, false},
  };
  for (const Case& c : cases) {
    for (auto scan : {scan_double_extremes, scan_double_extremes_scalar}) {
      const DoubleExtremes e = scan(c.values.data(), c.values.size());
      EXPECT_TRUE(same_bits(e.lo, c.lo)) << c.what << ": lo " << e.lo;
      EXPECT_TRUE(same_bits(e.hi, c.hi)) << c.what << ": hi " << e.hi;
      EXPECT_EQ(e.nan, c.nan) << c.what;
      EXPECT_EQ(e.infinite, c.infinite) << c.what;
      EXPECT_EQ(e.fraction, c.fraction) << c.what;
    }
  }
}

// Every length up to a few steps, with each special value at every place:
// the vector kernel and its scalar tail give what the plain loop gives.
TEST(DoubleExtremes, VectorKernelAgreesWithThePlainLoop) {
  const double specials[] = {NAN_, INF, -INF, -0.0, 0.5, -2.25, TWO_52 - 1, TWO_52 + 2,
                             -1e308, 1e308, 5e-324};
  // Length 0 is included, so both scans must also agree on an empty array.
  for (size_t n = 0; n <= 13; ++n) {
    std::vector<double> values(n);
    // Whole, rising values from -10 in steps of 3, none of them zero. The bounds sit at the two
    // ends, so a special value placed there also tests that the next value takes over.
    for (size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i) * 3 - 10;
    expect_same(scan_double_extremes(values.data(), n),
                scan_double_extremes_scalar(values.data(), n), "plain");
    for (size_t at = 0; at < n; ++at) {
      for (double special : specials) {
        std::vector<double> v = values;
        v[at] = special;
        expect_same(scan_double_extremes(v.data(), n), scan_double_extremes_scalar(v.data(), n),
                    "one special");
      }
    }
  }
  std::mt19937_64 rng(24);
  std::normal_distribution<double> normal(0, 1e6);
  for (int round = 0; round < 200; ++round) {
    std::vector<double> v(1 + rng() % 300);
    for (double& x : v) {
      const int kind = static_cast<int>(rng() % 6);
      // About one value in six is whole and one in six is NaN; the rest nearly always have a
      // fraction.
      x = kind == 0 ? std::round(normal(rng)) : kind == 1 ? NAN_ : normal(rng);
    }
    expect_same(scan_double_extremes(v.data(), v.size()),
                scan_double_extremes_scalar(v.data(), v.size()), "random");
  }
}

}  // namespace
}  // namespace tabweave
