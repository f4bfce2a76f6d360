// Portable CRC-32: slicing by 16 with sixteen 256-entry tables built at
// compile time.  The fallback on every processor and the tail of the
// folding kernels for inputs under 16 bytes.
#include "zip/crc32_kernels.h"

namespace tabweave {
namespace crc32_detail {
namespace {

struct SliceTables {
  uint32_t t[16][256];
};

// Table 0 is the classic byte table; table j+1 advances table j's entry
// over one more zero byte, so table j accounts for a byte followed by j
// further bytes.
constexpr SliceTables make_slice_tables() {
  SliceTables s{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (POLY & (0u - (c & 1u)));
    s.t[0][i] = c;
  }
  for (int j = 0; j + 1 < 16; ++j) {
    for (int i = 0; i < 256; ++i) {
      const uint32_t e = s.t[j][i];
      s.t[j + 1][i] = (e >> 8) ^ s.t[0][e & 0xFFu];
    }
  }
  return s;
}

alignas(64) constexpr SliceTables SLICE = make_slice_tables();
static_assert(SLICE.t[0][1] == 0x77073096u, "byte table");

// One 16-byte step: the register is XOR-ed into the first four bytes; the
// first byte has fifteen bytes after it (table 15), the last none (table 0).
inline uint32_t step16(uint32_t c, const uint8_t* p) {
  const auto& t = SLICE.t;
  return t[15][(c ^ p[0]) & 0xFFu] ^ t[14][((c >> 8) ^ p[1]) & 0xFFu] ^
         t[13][((c >> 16) ^ p[2]) & 0xFFu] ^ t[12][((c >> 24) ^ p[3]) & 0xFFu] ^
         t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^
         t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
         t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
}

}  // namespace

uint32_t table_update(uint32_t c, const uint8_t* p, size_t n) {
  while (n >= 64) {
    c = step16(c, p);
    c = step16(c, p + 16);
    c = step16(c, p + 32);
    c = step16(c, p + 48);
    p += 64;
    n -= 64;
  }
  while (n >= 16) {
    c = step16(c, p);
    p += 16;
    n -= 16;
  }
  const uint32_t* t0 = SLICE.t[0];
  while (n > 0) {
    c = t0[(c ^ *p) & 0xFFu] ^ (c >> 8);
    ++p;
    --n;
  }
  return c;
}

}  // namespace crc32_detail
}  // namespace tabweave
