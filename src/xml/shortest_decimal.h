// Shortest round-trip decimal digits of a double, from a library.
#ifndef TABWEAVE_XML_SHORTEST_DECIMAL_H
#define TABWEAVE_XML_SHORTEST_DECIMAL_H

#include <cstdint>

namespace tabweave {

// value == significand * 10^exponent, where significand has the fewest
// digits that read back as the value (the closest such digits when several
// are equally short) and no trailing zeros.
struct ShortestDecimal {
  uint64_t significand;
  int exponent;
};

// For finite, positive values.  With {fmt} present this is its Dragonbox
// (about three times as fast as libstdc++'s to_chars); otherwise the digits
// of std::to_chars.  Both give the same digits: the two definitions of
// "shortest, then closest" agree.
ShortestDecimal shortest_decimal(double value) noexcept;

// The std::to_chars digits, always built: the fallback, and the reference
// the tests hold the faster library to.
ShortestDecimal shortest_decimal_to_chars(double value) noexcept;

// True when shortest_decimal uses {fmt}'s Dragonbox.
bool shortest_decimal_uses_fmt() noexcept;

}  // namespace tabweave

#endif
