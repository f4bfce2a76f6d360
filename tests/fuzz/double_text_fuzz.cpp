// Double texts: round trip through strtod and the shortest, closest digits
// in the worksheet's layout, against an oracle built on the exact decimal
// expansion of the value.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/byte_buffer.h"
#include "fuzz_oracles.h"
#include "xml/number_text.h"

using namespace tabweave;
using namespace tabweave::fuzz;

namespace {

void check_value(double x) {
  if (!std::isfinite(x)) return;
  ByteBuffer out;
  write_f64_text(out, x);
  const std::string text(out.view());
  expect(text.size() <= F64_TEXT_MAX, "text longer than F64_TEXT_MAX", text);

  char direct[F64_TEXT_SCRATCH];
  const size_t n = format_f64_text(direct, x);
  expect(std::string(direct, n) == text, "format_f64_text and write_f64_text differ", text);

  char* end = nullptr;
  const double back = std::strtod(text.c_str(), &end);
  expect(end == text.c_str() + text.size(), "text is not one number", text);
  expect(same_double(back, x), "text does not read back to the same double", text);

  const std::vector<std::string> want = reference_double_texts(x);
  bool match = false;
  for (const std::string& w : want) match |= w == text;
  expect(match, "not the shortest closest text; expected " + want[0], text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint64_t bits;
  std::memcpy(&bits, data, 8);
  double x;
  std::memcpy(&x, &bits, 8);
  check_value(x);
  if (size >= 11) {
    // Values with few digits are where shortest-digit bugs live: m * 10^e
    // with m below 10^17, and whole numbers around 2^53.
    const uint64_t m = bits % 100000000000000000ull;
    int16_t e;
    std::memcpy(&e, data + 8, 2);
    const int exponent = e % 340;
    check_value(read_decimal(std::to_string(m), exponent));
    check_value(-read_decimal(std::to_string(m % 1000), exponent));
    if ((data[10] & 1) != 0) {
      const int64_t whole = static_cast<int64_t>(bits % (uint64_t{1} << 56)) - (int64_t{1} << 55);
      check_value(static_cast<double>(whole));
    }
  }
  return 0;
}
