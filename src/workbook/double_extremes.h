// One pass over a column of doubles for its width: the smallest and largest
// finite values and whether any value is missing (NaN), infinite, or has a
// fractional part.  Millions of values are scanned on the calling thread
// before any cell is written, so the pass is worth a vector kernel.
#ifndef TABWEAVE_WORKBOOK_DOUBLE_EXTREMES_H
#define TABWEAVE_WORKBOOK_DOUBLE_EXTREMES_H

#include <cstddef>

namespace tabweave {

struct DoubleExtremes {
  // lo > hi when no value is finite.  A zero counts as +0: the applications
  // show -0 as 0.
  double lo;
  double hi;
  bool nan = false;
  bool infinite = false;
  // A finite value below 2^52 in magnitude that is not a whole number.
  bool fraction = false;
};

DoubleExtremes scan_double_extremes(const double* values, size_t n) noexcept;

// The same pass one value at a time: what the vector kernel is held to.
DoubleExtremes scan_double_extremes_scalar(const double* values, size_t n) noexcept;

}  // namespace tabweave

#endif
