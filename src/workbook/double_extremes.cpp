#include "workbook/double_extremes.h"

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TABWEAVE_DOUBLE_EXTREMES_SSE2 1
#endif

namespace tabweave {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// From 2^52 on every double is a whole number.
constexpr double ALL_WHOLE = 4503599627370496.0;

// Folds values [begin, n) into `e` one at a time.  No branch on the data and
// no library call (floor is one where the processor baseline lacks a
// rounding instruction).
void fold_scalar(DoubleExtremes& e, const double* values, size_t begin, size_t n) noexcept {
  for (size_t i = begin; i < n; ++i) {
    const double x = values[i] + 0.0;  // -0 becomes +0
    const double magnitude = std::fabs(x);
    const bool finite = magnitude < INF;  // false for NaN too
    e.nan |= x != x;
    e.infinite |= magnitude == INF;
    e.lo = finite && x < e.lo ? x : e.lo;
    e.hi = finite && x > e.hi ? x : e.hi;
    const bool small = magnitude < ALL_WHOLE;
    const double whole = static_cast<double>(static_cast<int64_t>(small ? x : 0.0));
    e.fraction |= small && whole != x;
  }
}

DoubleExtremes empty_extremes() noexcept {
  DoubleExtremes e;
  e.lo = INF;
  e.hi = -INF;
  return e;
}

}  // namespace

DoubleExtremes scan_double_extremes_scalar(const double* values, size_t n) noexcept {
  DoubleExtremes e = empty_extremes();
  fold_scalar(e, values, 0, n);
  return e;
}

#ifdef TABWEAVE_DOUBLE_EXTREMES_SSE2

namespace {

// Two lanes of two doubles: four values per step, in two independent sets
// of accumulators so that no step waits on the previous one's minimum.
struct Lanes {
  __m128d lo = _mm_set1_pd(INF);
  __m128d hi = _mm_set1_pd(-INF);
  __m128d nan = _mm_setzero_pd();
  __m128d infinite = _mm_setzero_pd();
  __m128d fraction = _mm_setzero_pd();

  void fold(__m128d x) noexcept {
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d inf = _mm_set1_pd(INF);
    const __m128d whole = _mm_set1_pd(ALL_WHOLE);
    x = _mm_add_pd(x, _mm_setzero_pd());  // -0 becomes +0
    const __m128d magnitude = _mm_andnot_pd(sign, x);
    const __m128d finite = _mm_cmplt_pd(magnitude, inf);  // false for NaN
    nan = _mm_or_pd(nan, _mm_cmpunord_pd(x, x));
    infinite = _mm_or_pd(infinite, _mm_cmpeq_pd(magnitude, inf));
    const __m128d kept = _mm_and_pd(finite, x);
    lo = _mm_min_pd(_mm_or_pd(kept, _mm_andnot_pd(finite, inf)), lo);
    hi = _mm_max_pd(_mm_or_pd(kept, _mm_andnot_pd(finite, _mm_set1_pd(-INF))), hi);
    // Below 2^52, adding and then subtracting 2^52 rounds a magnitude to a
    // whole number (SSE2 has no packed conversion to 64-bit integers).
    const __m128d small = _mm_cmplt_pd(magnitude, whole);
    const __m128d rounded = _mm_sub_pd(_mm_add_pd(magnitude, whole), whole);
    fraction = _mm_or_pd(fraction, _mm_and_pd(small, _mm_cmpneq_pd(rounded, magnitude)));
  }
};

void merge_into(DoubleExtremes& e, const Lanes& lanes) noexcept {
  alignas(16) double lo[2];
  alignas(16) double hi[2];
  _mm_store_pd(lo, lanes.lo);
  _mm_store_pd(hi, lanes.hi);
  for (int k = 0; k < 2; ++k) {
    e.lo = lo[k] < e.lo ? lo[k] : e.lo;
    e.hi = hi[k] > e.hi ? hi[k] : e.hi;
  }
  e.nan |= _mm_movemask_pd(lanes.nan) != 0;
  e.infinite |= _mm_movemask_pd(lanes.infinite) != 0;
  e.fraction |= _mm_movemask_pd(lanes.fraction) != 0;
}

}  // namespace

DoubleExtremes scan_double_extremes(const double* values, size_t n) noexcept {
  Lanes first;
  Lanes second;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    first.fold(_mm_loadu_pd(values + i));
    second.fold(_mm_loadu_pd(values + i + 2));
  }
  DoubleExtremes e = empty_extremes();
  merge_into(e, first);
  merge_into(e, second);
  fold_scalar(e, values, i, n);
  return e;
}

#else

DoubleExtremes scan_double_extremes(const double* values, size_t n) noexcept {
  return scan_double_extremes_scalar(values, n);
}

#endif

}  // namespace tabweave
