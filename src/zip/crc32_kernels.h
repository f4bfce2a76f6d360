// Internals of the CRC-32: the polynomial arithmetic that derives every
// constant at compile time, and the raw kernels behind Crc32Hasher::update.
// Kernels work on the CRC register (the complemented checksum) so that the
// methods can be mixed freely between updates of one hasher.
#ifndef TABWEAVE_ZIP_CRC32_KERNELS_H
#define TABWEAVE_ZIP_CRC32_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace tabweave {
namespace crc32_detail {

// The generator polynomial, reflected: bit 31 is the coefficient of x^0,
// bit 0 that of x^31 (x^32 is implicit).
constexpr uint32_t POLY = 0xEDB88320u;

// The reflected representation of x^0, the multiplicative identity.
constexpr uint32_t ONE = 0x80000000u;

// a*b mod P, both reflected.  All 32 steps always run.
constexpr uint32_t mulmod_reflected(uint32_t a, uint32_t b) {
  uint32_t p = 0;
  for (int i = 0; i < 32; ++i) {
    p ^= b & (0u - ((a >> (31 - i)) & 1u));
    b = (b >> 1) ^ (POLY & (0u - (b & 1u)));
  }
  return p;
}

// x^n mod P, reflected.  Multiplying by x is a right shift in this
// representation; the bit that falls off the end is x^32 = P - x^32.
constexpr uint32_t xpow_mod(uint32_t n) {
  uint32_t r = ONE;
  for (uint32_t i = 0; i < n; ++i) r = (r >> 1) ^ (POLY & (0u - (r & 1u)));
  return r;
}

// Power table for crc32_combine: POWERS[k] = x^(8*2^k) mod P, the effect of
// appending 2^k zero bytes.  Squaring the last entry gives the first again,
// so POWERS[k % 32] serves every bit of a 64-bit length.
constexpr std::array<uint32_t, 32> make_powers() {
  std::array<uint32_t, 32> x{};
  x[0] = 0x00800000u;  // x^8
  for (size_t k = 0; k + 1 < 32; ++k) x[k + 1] = mulmod_reflected(x[k], x[k]);
  return x;
}
inline constexpr std::array<uint32_t, 32> CRC32_POWERS = make_powers();

static_assert(CRC32_POWERS[0] == xpow_mod(8), "x^8");
static_assert(CRC32_POWERS[2] == 0xEDB88320u, "x^32 mod P is P's low part");
static_assert(CRC32_POWERS[31] == 0x08000000u, "power table end");
static_assert(mulmod_reflected(CRC32_POWERS[31], CRC32_POWERS[31]) ==
                  CRC32_POWERS[0],
              "power table has period 32");

// Carry-less folding multiplier for distance n: (x^n mod P) reflected and
// shifted up one bit.  A reflected 64-bit half times this 33-bit value
// yields a product whose bits line up with a 128-bit block again.  The low
// half of a block folded forward by D bits uses n = D + 32, the high half
// n = D - 32.
constexpr uint64_t fold_constant(uint32_t n) {
  return uint64_t{xpow_mod(n)} << 1;
}

// P itself in the same 33-bit layout (bit 0 holds x^32).
constexpr uint64_t BARRETT_POLY = (uint64_t{POLY} << 1) | 1u;

// mu = floor(x^64 / P), degree 32, in the 33-bit layout (bit j holds x^(32-j)).
constexpr uint64_t barrett_mu() {
  // Long division in the plain (unreflected) layout; the dividend x^64 is a
  // one followed by zeros, so only a 33-bit window is needed.
  const uint64_t p_plain = 0x104C11DB7u;
  uint64_t window = uint64_t{1} << 32;  // x^64 .. x^32 of the dividend
  uint64_t q = 0;
  for (int s = 0; s <= 32; ++s) {
    if (window & (uint64_t{1} << 32)) {
      q |= uint64_t{1} << (32 - s);
      window ^= p_plain;
    }
    window <<= 1;
  }
  uint64_t reflected = 0;
  for (int j = 0; j <= 32; ++j) reflected |= ((q >> (32 - j)) & 1u) << j;
  return reflected;
}
constexpr uint64_t BARRETT_MU = barrett_mu();

// The derivation matches the published constants for this polynomial.
static_assert(fold_constant(4 * 128 + 32) == 0x154442BD4u, "x^544 mod P");
static_assert(fold_constant(4 * 128 - 32) == 0x1C6E41596u, "x^480 mod P");
static_assert(fold_constant(128 + 32) == 0x1751997D0u, "x^160 mod P");
static_assert(fold_constant(128 - 32) == 0x0CCAA009Eu, "x^96 mod P");
static_assert(fold_constant(64) == 0x163CD6124u, "x^64 mod P");
static_assert(BARRETT_POLY == 0x1DB710641u, "P");
static_assert(BARRETT_MU == 0x1F7011641u, "floor(x^64 / P)");

// Slicing-by-16 over the whole input; bytes past the last 16-byte block go
// through table 0 one at a time.
uint32_t table_update(uint32_t crc, const uint8_t* p, size_t n);

#if defined(__x86_64__)
// Carry-less folding kernels; call only when the processor supports them.
uint32_t fold128_update(uint32_t crc, const uint8_t* p, size_t n);
uint32_t fold256_update(uint32_t crc, const uint8_t* p, size_t n);
uint32_t fold512_update(uint32_t crc, const uint8_t* p, size_t n);
#endif

}  // namespace crc32_detail
}  // namespace tabweave

#endif
