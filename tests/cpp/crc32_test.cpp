#include "common/internal_fault.h"
#include "zip/crc32.h"
#include "zip/crc32_kernels.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tabweave {
namespace {

const Crc32Method ALL_METHODS[] = {Crc32Method::Table, Crc32Method::Fold128,
                                   Crc32Method::Fold256, Crc32Method::Fold512};

std::vector<Crc32Method> supported_methods() {
  std::vector<Crc32Method> out;
  for (Crc32Method m : ALL_METHODS)
    if (crc32_method_supported(m)) out.push_back(m);
  return out;
}

uint32_t crc_with(Crc32Method m, const void* p, size_t n) {
  Crc32Hasher h = Crc32Hasher::with_method(m);
  h.update(p, n);
  return h.finish();
}

uint32_t zlib_crc(const uint8_t* p, size_t n) {
  return static_cast<uint32_t>(
      crc32(0L, p, static_cast<uInt>(n)));  // test inputs stay far below 4 GiB
}

// Random bytes with a 64-byte aligned start, so offsets 0..15 probe every
// misalignment.
struct AlignedBytes {
  explicit AlignedBytes(size_t n, uint32_t seed = 12345) : storage(n + 64) {
    const auto addr = reinterpret_cast<uintptr_t>(storage.data());
    base = storage.data() + ((64 - addr % 64) % 64);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) base[i] = static_cast<uint8_t>(rng());
  }
  std::vector<uint8_t> storage;
  uint8_t* base;
};

TEST(Crc32, CheckValuesForEveryMethod) {
  struct Case {
    std::string text;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"abc", 0x352441C2u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32_of(c.text.data(), c.text.size()), c.crc) << c.text;
    for (Crc32Method m : supported_methods())
      EXPECT_EQ(crc_with(m, c.text.data(), c.text.size()), c.crc)
          << crc32_method_name(m) << " " << c.text;
  }
}

TEST(Crc32, HasherStateAndFinish) {
  Crc32Hasher h = Crc32Hasher::create();
  EXPECT_EQ(h.length, 0u);
  EXPECT_EQ(h.value, 0u);
  EXPECT_EQ(h.method, crc32_best_method());
  h.update(nullptr, 0);
  EXPECT_EQ(h.length, 0u);
  EXPECT_EQ(h.value, 0u);
  h.update("1234", 4);
  h.update("56789", 5);
  EXPECT_EQ(h.length, 9u);
  EXPECT_EQ(h.finish(), 0xCBF43926u);
  EXPECT_EQ(h.finish(), 0xCBF43926u);  // finish leaves the hasher alone
  EXPECT_EQ(h.value, 0xCBF43926u);
}

TEST(Crc32, MethodAvailability) {
  EXPECT_TRUE(crc32_method_supported(Crc32Method::Table));
  EXPECT_TRUE(crc32_method_supported(crc32_best_method()));
  // Wider methods imply the narrower folding ones.
  if (crc32_method_supported(Crc32Method::Fold512)) {
    EXPECT_TRUE(crc32_method_supported(Crc32Method::Fold256));
  }
  if (crc32_method_supported(Crc32Method::Fold256)) {
    EXPECT_TRUE(crc32_method_supported(Crc32Method::Fold128));
  }
  EXPECT_STREQ(crc32_method_name(Crc32Method::Table), "Table");
  EXPECT_STREQ(crc32_method_name(Crc32Method::Fold128), "Fold128");
  EXPECT_STREQ(crc32_method_name(Crc32Method::Fold256), "Fold256");
  EXPECT_STREQ(crc32_method_name(Crc32Method::Fold512), "Fold512");
  for (Crc32Method m : ALL_METHODS) {
    if (!crc32_method_supported(m)) {
      EXPECT_THROW(Crc32Hasher::with_method(m), InternalFault);
    }
  }
  std::printf("crc32 methods here:");
  for (Crc32Method m : supported_methods()) std::printf(" %s", crc32_method_name(m));
  std::printf(" (best %s)\n", crc32_method_name(crc32_best_method()));
}

// Every length up to past the 4-lane 512-bit threshold, each at three starts
// (aligned, a rotating misalignment and the last one), for every method,
// against zlib.
TEST(Crc32, EveryLengthMatchesZlibForEveryMethod) {
  constexpr size_t MAX_LEN = 4200;
  AlignedBytes data(MAX_LEN + 16);
  const auto methods = supported_methods();
  for (size_t n = 0; n <= MAX_LEN; ++n) {
    const size_t offsets[3] = {0, 1 + (n * 7) % 14, 15};
    for (size_t off : offsets) {
      const uint8_t* p = data.base + off;
      const uint32_t want = zlib_crc(p, n);
      for (Crc32Method m : methods) {
        const uint32_t got = crc_with(m, p, n);
        if (got != want) {
          ADD_FAILURE() << crc32_method_name(m) << " length " << n << " offset "
                        << off << ": " << std::hex << got << " != " << want;
          return;
        }
      }
    }
  }
}

// Lengths at every size threshold of the folding methods, at all sixteen
// misalignments, with every start value.
TEST(Crc32, ThresholdLengthsAtAllOffsets) {
  const size_t lengths[] = {1,   3,    4,    15,   16,   17,   31,   32,   33,
                            63,  64,   65,   127,  128,  129,  143,  255,  256,
                            257, 383,  384,  511,  512,  513,  1023, 1024, 2047,
                            2048, 2049, 2303, 2304, 2305, 4095, 4096, 4097, 65537};
  AlignedBytes data(65537 + 16, 777);
  for (size_t n : lengths) {
    for (size_t off = 0; off < 16; ++off) {
      const uint8_t* p = data.base + off;
      const uint32_t want = zlib_crc(p, n);
      for (Crc32Method m : supported_methods()) {
        // Also start from a non-zero checksum: the register seeds the fold.
        Crc32Hasher h = Crc32Hasher::with_method(m);
        h.update(p, 5);
        h.update(p + 5, n);
        EXPECT_EQ(h.finish(), zlib_crc(p, n + 5))
            << crc32_method_name(m) << " seeded, length " << n << " offset " << off;
        EXPECT_EQ(crc_with(m, p, n), want)
            << crc32_method_name(m) << " length " << n << " offset " << off;
      }
    }
  }
}

// Each input in its own allocation of exactly its size, so that a sanitizer
// build catches any read before the start or past the end.
TEST(Crc32, ReadsOnlyTheGivenBytes) {
  std::mt19937 rng(555);
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {size_t{511}, size_t{2047}, size_t{2048}, size_t{2049}, size_t{2063},
                   size_t{2111}, size_t{2303}, size_t{4111}})
    lengths.push_back(n);
  for (size_t n : lengths) {
    std::vector<uint8_t> exact(n);
    for (auto& b : exact) b = static_cast<uint8_t>(rng());
    const uint32_t want = zlib_crc(exact.data(), n);
    for (Crc32Method m : supported_methods())
      ASSERT_EQ(crc_with(m, exact.data(), n), want) << crc32_method_name(m) << " " << n;
  }
}

TEST(Crc32, AllZerosAndAllOnes) {
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    std::vector<uint8_t> v(10000, fill);
    for (size_t n : {size_t{16}, size_t{300}, size_t{2048}, size_t{10000}}) {
      for (Crc32Method m : supported_methods())
        EXPECT_EQ(crc_with(m, v.data(), n), zlib_crc(v.data(), n))
            << crc32_method_name(m) << " fill " << int(fill) << " length " << n;
    }
  }
}

TEST(Crc32, AnySplitAndMixedMethodsGiveOneUpdateValue) {
  constexpr size_t N = 20000;
  AlignedBytes data(N, 99);
  const uint32_t whole = zlib_crc(data.base, N);
  const auto methods = supported_methods();
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 200; ++trial) {
    Crc32Hasher h = Crc32Hasher::create();
    size_t pos = 0;
    while (pos < N) {
      // Mostly small pieces, some empty, some crossing every threshold.
      size_t piece;
      switch (rng() % 5) {
        case 0: piece = 0; break;
        case 1: piece = rng() % 16; break;
        case 2: piece = rng() % 300; break;
        default: piece = rng() % 5000; break;
      }
      piece = std::min(piece, N - pos);
      h.method = methods[rng() % methods.size()];
      h.update(data.base + pos, piece);
      pos += piece;
    }
    EXPECT_EQ(h.length, N);
    ASSERT_EQ(h.finish(), whole) << "trial " << trial;
  }
}

TEST(Crc32, PowerTableValues) {
  const auto& x = crc32_detail::CRC32_POWERS;
  EXPECT_EQ(x[0], 0x00800000u);
  EXPECT_EQ(x[1], 0x00008000u);
  EXPECT_EQ(x[2], 0xEDB88320u);
  EXPECT_EQ(x[3], 0xB1E6B092u);
  EXPECT_EQ(x[4], 0xA06A2517u);
  EXPECT_EQ(x[29], 0x40000000u);
  EXPECT_EQ(x[30], 0x20000000u);
  EXPECT_EQ(x[31], 0x08000000u);
  for (size_t k = 0; k < 32; ++k) {
    EXPECT_EQ(mulmod(x[k], x[k]), x[(k + 1) % 32]) << k;
    // X[k] is the effect of 2^k zero bytes: x^(8*2^k).
    if (k < 12) {
      EXPECT_EQ(x[k], crc32_detail::xpow_mod(8u << k)) << k;
    }
  }
}

TEST(Crc32, MulmodSanity) {
  const uint32_t one = 0x80000000u;  // x^0
  const uint32_t x1 = 0x40000000u;   // x
  EXPECT_EQ(mulmod(x1, x1), 0x20000000u);           // x^2
  EXPECT_EQ(mulmod(0x00000001u, x1), 0xEDB88320u);  // x^31 * x = x^32 = P - x^32
  std::mt19937 rng(7);
  for (int i = 0; i < 1000; ++i) {
    const uint32_t a = rng(), b = rng(), c = rng();
    EXPECT_EQ(mulmod(one, a), a);
    EXPECT_EQ(mulmod(a, one), a);
    EXPECT_EQ(mulmod(a, 0), 0u);
    EXPECT_EQ(mulmod(a, b), mulmod(b, a));
    EXPECT_EQ(mulmod(a, b ^ c), mulmod(a, b) ^ mulmod(a, c));
    EXPECT_EQ(mulmod(mulmod(a, b), c), mulmod(a, mulmod(b, c)));
  }
}

// The generator polynomial in the plain layout: bit k holds x^k.
constexpr uint64_t PLAIN_POLY = 0x104C11DB7ull;

// x^n mod P in the plain layout, one multiplication by x at a time.
uint32_t plain_xpow_mod(uint32_t n) {
  uint64_t r = 1;
  for (uint32_t i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= PLAIN_POLY;
  }
  return static_cast<uint32_t>(r);
}

// Bit j of the result is bit (width - 1 - j) of v.
uint64_t reflect(uint64_t v, int width) {
  uint64_t out = 0;
  for (int j = 0; j < width; ++j) out |= ((v >> (width - 1 - j)) & 1u) << j;
  return out;
}

TEST(Crc32, FoldingConstantsAreTheirPowers) {
  // The kernels' constants derive from xpow_mod in the reflected layout;
  // here the same powers come from plain polynomial arithmetic.
  for (uint32_t n = 0; n <= 2080; ++n) {
    ASSERT_EQ(crc32_detail::xpow_mod(n), reflect(plain_xpow_mod(n), 32)) << n;
  }
  // Every folding distance the kernels use (D +- 32 for D = 128 .. 2048)
  // and the two final reductions, as 33-bit multipliers.
  for (uint32_t n : {64u, 96u, 160u, 224u, 288u, 480u, 544u, 992u, 1056u, 2016u, 2080u}) {
    EXPECT_EQ(crc32_detail::fold_constant(n), reflect(plain_xpow_mod(n), 32) << 1) << n;
  }
  // floor(x^64 / P) by long division, then in the 33-bit layout.
  unsigned __int128 remainder = static_cast<unsigned __int128>(1) << 64;
  uint64_t quotient = 0;
  for (int degree = 64; degree >= 32; --degree) {
    if ((remainder >> degree) & 1u) {
      quotient |= uint64_t{1} << (degree - 32);
      remainder ^= static_cast<unsigned __int128>(PLAIN_POLY) << (degree - 32);
    }
  }
  EXPECT_EQ(crc32_detail::BARRETT_MU, reflect(quotient, 33));
  EXPECT_EQ(crc32_detail::BARRETT_POLY, reflect(PLAIN_POLY, 33));
}

TEST(Crc32, CombineMatchesOnePass) {
  constexpr size_t N = 9000;
  AlignedBytes data(N, 4242);
  const size_t cuts[] = {0, 1, 3, 15, 16, 100, 255, 256, 2048, 4500, 8999, 9000};
  for (size_t cut : cuts) {
    const uint32_t a = crc32_of(data.base, cut);
    const uint32_t b = crc32_of(data.base + cut, N - cut);
    EXPECT_EQ(crc32_combine(a, b, N - cut), zlib_crc(data.base, N)) << cut;
  }
  // Empty first piece: its checksum is 0.
  EXPECT_EQ(crc32_combine(0, crc32_of(data.base, 777), 777),
            crc32_of(data.base, 777));
  const uint32_t samples[] = {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu};
  for (uint32_t c : samples) EXPECT_EQ(crc32_combine(c, 0, 0), c);
}

TEST(Crc32, CombineOverZeroRunsAndHugeLengths) {
  // Moderate lengths against actually hashing zeros.
  std::vector<uint8_t> zeros(200000, 0);
  const uint32_t a = crc32_of("123456789", 9);
  for (size_t n : {size_t{1}, size_t{7}, size_t{4096}, size_t{65535}, size_t{200000}}) {
    Crc32Hasher h = Crc32Hasher::create();
    h.update("123456789", 9);
    h.update(zeros.data(), n);
    EXPECT_EQ(crc32_combine(a, crc32_of(zeros.data(), n), n), h.finish()) << n;
  }
  // Lengths of 4 GiB and more: the power index wraps modulo 32.
  const uint64_t lengths[] = {(uint64_t{1} << 32),      (uint64_t{1} << 32) + 1,
                              (uint64_t{1} << 32) - 1,  (uint64_t{1} << 33) + 12345,
                              (uint64_t{1} << 40) + 7,  (uint64_t{1} << 62) + 999,
                              0x7FFFFFFFFFFFFFFFull};
  const uint32_t crc2s[] = {0u, 0x12345678u, 0xCBF43926u};
  // zlib takes lengths as z_off_t: 64 bits on Linux and macOS, 32 on
  // Windows.  Combining is linear (crc1 shifted by len2 bytes, XOR crc2), so
  // a long shift is a chain of shorter ones; chains too long to run are left
  // out where z_off_t is narrow.
  const uint64_t step = static_cast<uint64_t>(std::numeric_limits<z_off_t>::max());
  for (uint64_t len2 : lengths) {
    if (len2 / step > 4096) continue;
    for (uint32_t crc2 : crc2s) {
      uLong want = a;
      uint64_t left = len2;
      for (; left > step; left -= step) want = ::crc32_combine(want, 0, static_cast<z_off_t>(step));
      want = ::crc32_combine(want, crc2, static_cast<z_off_t>(left));
      EXPECT_EQ(crc32_combine(a, crc2, len2), static_cast<uint32_t>(want)) << len2;
    }
  }
  // The top bit of a 64-bit length (beyond zlib's signed offsets) follows
  // from the period: 2^63 bytes act like 2^(63 mod 32) = 2^31 bytes.
  EXPECT_EQ(crc32_combine(a, 0, uint64_t{1} << 63),
            crc32_combine(a, 0, uint64_t{1} << 31));
}

TEST(Crc32, JoiningPiecesInOrder) {
  constexpr size_t N = 6000;
  AlignedBytes data(N, 31337);
  // Piece sizes with empty pieces at the start, the middle and the end.
  const std::vector<size_t> sizes = {0, 10, 0, 0, 2500, 1, 0, 3000, 489, 0};
  std::vector<Crc32Hasher> pieces;
  size_t pos = 0;
  for (size_t s : sizes) {
    Crc32Hasher h = Crc32Hasher::create();
    h.update(data.base + pos, s);
    pieces.push_back(h);
    pos += s;
  }
  ASSERT_EQ(pos, N);
  uint32_t running = pieces[0].value;
  for (size_t i = 1; i < pieces.size(); ++i) running = crc32_join(running, pieces[i]);
  EXPECT_EQ(running, zlib_crc(data.base, N));

  // One piece: its own value.
  Crc32Hasher single = Crc32Hasher::create();
  single.update(data.base, 1234);
  EXPECT_EQ(single.value, zlib_crc(data.base, 1234));
  // An empty piece leaves the running value alone.
  EXPECT_EQ(crc32_join(0xDEADBEEFu, Crc32Hasher::create()), 0xDEADBEEFu);
}

}  // namespace
}  // namespace tabweave
