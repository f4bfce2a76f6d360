// CRC-32 by carry-less multiplication (x86-64 only).
//
// A 128-bit block of input, loaded as it lies in memory, is the polynomial
// whose highest coefficient is bit 0 of its first byte.  Folding a block
// forward by D bits multiplies its low 64-bit half by x^(D+32) mod P and its
// high half by x^(D-32) mod P (the 32 accounts for the shifted constants,
// see fold_constant) and XORs the two products into the block D bits
// further on.  Several independent lanes hide the multiplier latency; at the
// end the lanes are folded into one block, the remaining whole blocks and
// the partial last block are folded in, and Barrett reduction turns the
// 128-bit remainder into the 32-bit register.
//
// Every function carries its own target attribute, so the file builds with
// the compiler's default flags and only the dispatcher decides what runs.
// The three kernels (128, 256 and 512-bit registers) are one loop,
// crc32_fold_template.h, included once per register width: a C++ template
// cannot carry a target attribute that depends on its parameter.
#include "zip/crc32_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#define TW_TARGET_128 __attribute__((target("pclmul,ssse3,sse4.1")))
#define TW_TARGET_256 __attribute__((target("pclmul,ssse3,sse4.1,avx2,vpclmulqdq")))
#define TW_TARGET_512 \
  __attribute__((target("pclmul,ssse3,sse4.1,avx2,avx512f,vpclmulqdq")))
#define TW_INLINE inline __attribute__((always_inline))

namespace tabweave {
namespace crc32_detail {
namespace {

// Multiplier pairs {low half, high half} for a folding distance in bits.
constexpr uint64_t K128_LO = fold_constant(128 + 32);   // x^160 mod P
constexpr uint64_t K128_HI = fold_constant(128 - 32);   // x^96 mod P
constexpr uint64_t K256_LO = fold_constant(256 + 32);   // x^288 mod P
constexpr uint64_t K256_HI = fold_constant(256 - 32);   // x^224 mod P
constexpr uint64_t K512_LO = fold_constant(512 + 32);   // x^544 mod P
constexpr uint64_t K512_HI = fold_constant(512 - 32);   // x^480 mod P
constexpr uint64_t K1024_LO = fold_constant(1024 + 32); // x^1056 mod P
constexpr uint64_t K1024_HI = fold_constant(1024 - 32); // x^992 mod P
constexpr uint64_t K2048_LO = fold_constant(2048 + 32); // x^2080 mod P
constexpr uint64_t K2048_HI = fold_constant(2048 - 32); // x^2016 mod P
// Final reduction: 128 -> 96 bits folds the low half by x^96, 96 -> 64 bits
// folds the low 32 bits by x^64; then Barrett with mu and P.
constexpr uint64_t K_RED96 = fold_constant(96);          // x^96 mod P
constexpr uint64_t K_RED64 = fold_constant(64);          // x^64 mod P

// pshufb patterns: 16 bytes read at offset 16 + r shift a block down by r
// bytes; read at offset r they shift it up by 16 - r bytes, and their high
// bits mark the first 16 - r positions.
alignas(16) constexpr uint8_t SHIFT_TABLE[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
    0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Large inputs stream from memory; asking for the lines a few KiB ahead
// keeps the multipliers fed (measured: about a tenth faster at 256 MiB).
constexpr size_t PREFETCH_AHEAD = 4096;

TW_TARGET_128 TW_INLINE void prefetch_lines(const uint8_t* p, int lines) {
  const char* q = reinterpret_cast<const char*>(p) + PREFETCH_AHEAD;
  for (int i = 0; i < lines; ++i) _mm_prefetch(q + 64 * i, _MM_HINT_T0);
}

// ---- 128-bit helpers ------------------------------------------------------

TW_TARGET_128 TW_INLINE __m128i pair128(uint64_t lo, uint64_t hi) {
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

TW_TARGET_128 TW_INLINE __m128i load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// x folded forward by the distance of k, XOR-ed into the block `data`.
TW_TARGET_128 TW_INLINE __m128i fold128(__m128i x, __m128i k, __m128i data) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// Block x ends exactly at the end of the input: the register is
// x * x^32 mod P.
TW_TARGET_128 TW_INLINE uint32_t reduce128(__m128i x) {
  const __m128i low32 = _mm_setr_epi32(-1, 0, 0, 0);
  // 128 -> 96 bits: the low half moves 64 bits on (x^96 with the x^32 shift).
  __m128i y = _mm_clmulepi64_si128(x, pair128(K_RED96, 0), 0x00);
  y = _mm_xor_si128(y, _mm_srli_si128(x, 8));
  // 96 -> 64 bits: the low 32 bits move 32 bits on.
  __m128i w = _mm_clmulepi64_si128(_mm_and_si128(y, low32),
                                   pair128(K_RED64, 0), 0x00);
  w = _mm_xor_si128(w, _mm_srli_si128(y, 4));
  // Barrett: q = floor(w_high32 * mu / x^32), remainder = w + q * P.
  const __m128i barrett = pair128(BARRETT_MU, BARRETT_POLY);
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(w, low32), barrett, 0x00);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
  return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(w, q), 1));
}

// Folds the remaining n bytes at p (any count, including a partial block)
// into x, which holds everything before p, and reduces.  At least 16 bytes
// precede p, so the partial block can be read as the input's last 16 bytes.
TW_TARGET_128 TW_INLINE uint32_t finish128(__m128i x, const uint8_t* p,
                                           size_t n) {
  const __m128i k = pair128(K128_LO, K128_HI);
  while (n >= 16) {
    x = fold128(x, k, load128(p));
    p += 16;
    n -= 16;
  }
  if (n > 0) {
    // The window becomes the last 16 input bytes.  The first n bytes of x
    // fall out before it and are folded over 128 bits; the rest of x moves
    // down n bytes and the n new bytes fill its top.
    const __m128i up = load128(SHIFT_TABLE + n);
    const __m128i down = load128(SHIFT_TABLE + 16 + n);
    const __m128i last = load128(p + n - 16);
    const __m128i before = _mm_shuffle_epi8(x, up);
    const __m128i window = _mm_blendv_epi8(last, _mm_shuffle_epi8(x, down), up);
    x = fold128(before, k, window);
  }
  return reduce128(x);
}

// The first block with the CRC register XOR-ed into its first 32 bits.
TW_TARGET_128 TW_INLINE __m128i seed128(const uint8_t* p, uint32_t crc) {
  return _mm_xor_si128(load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
}

// The same block as one register.
TW_TARGET_128 TW_INLINE __m128i narrow128(__m128i x) { return x; }

// Inputs under 128 bytes: one block, then the rest block by block.
TW_TARGET_128 TW_INLINE uint32_t short_update(uint32_t crc, const uint8_t* p, size_t n) {
  if (n < 16) return table_update(crc, p, n);
  return finish128(seed128(p, crc), p + 16, n - 16);
}

// ---- 256-bit helpers ------------------------------------------------------

TW_TARGET_256 TW_INLINE __m256i pair256(uint64_t lo, uint64_t hi) {
  return _mm256_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo),
                           static_cast<long long>(hi), static_cast<long long>(lo));
}

TW_TARGET_256 TW_INLINE __m256i load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TW_TARGET_256 TW_INLINE __m256i fold256(__m256i x, __m256i k, __m256i data) {
  const __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  const __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), data);
}

TW_TARGET_256 TW_INLINE __m256i seed256(const uint8_t* p, uint32_t crc) {
  return _mm256_xor_si256(load256(p),
                          _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
}

// Two blocks in one register: the first folds over 128 bits into the second.
TW_TARGET_256 TW_INLINE __m128i narrow256(__m256i y) {
  return fold128(_mm256_castsi256_si128(y), pair128(K128_LO, K128_HI),
                 _mm256_extracti128_si256(y, 1));
}

// ---- 512-bit helpers ------------------------------------------------------

TW_TARGET_512 TW_INLINE __m512i pair512(uint64_t lo, uint64_t hi) {
  const auto l = static_cast<long long>(lo);
  const auto h = static_cast<long long>(hi);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

TW_TARGET_512 TW_INLINE __m512i load512(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

TW_TARGET_512 TW_INLINE __m512i fold512(__m512i x, __m512i k, __m512i data) {
  const __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, data, 0x96);  // three-way XOR
}

TW_TARGET_512 TW_INLINE __m512i seed512(const uint8_t* p, uint32_t crc) {
  return _mm512_xor_si512(load512(p),
                          _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc))));
}

// Four blocks in one register: the first two fold over 256 bits into the
// last two, then those two as in narrow256.  (The zero-masked extracts avoid
// the unmasked forms, which trip a false uninitialised-use warning in GCC 12.)
TW_TARGET_512 TW_INLINE __m128i narrow512(__m512i z) {
  const __m256i y = fold256(_mm512_maskz_extracti64x4_epi64(0xFF, z, 0),
                            pair256(K256_LO, K256_HI),
                            _mm512_maskz_extracti64x4_epi64(0xFF, z, 1));
  return narrow256(y);
}

}  // namespace

// ---- kernels --------------------------------------------------------------

#define FOLD_NAME fold128_update
#define FOLD_TARGET TW_TARGET_128
#define FOLD_VEC __m128i
#define FOLD_BYTES 16
#define FOLD_MIN_INPUT 128
#define FOLD_SHORT short_update
#define FOLD_LOAD load128
#define FOLD_SEED seed128
#define FOLD_PAIR pair128
#define FOLD_STEP fold128
#define FOLD_NARROW narrow128
#define FOLD_K4_LO K512_LO
#define FOLD_K4_HI K512_HI
#define FOLD_K1_LO K128_LO
#define FOLD_K1_HI K128_HI
#include "zip/crc32_fold_template.h"

#define FOLD_NAME fold256_update
#define FOLD_TARGET TW_TARGET_256
#define FOLD_VEC __m256i
#define FOLD_BYTES 32
#define FOLD_MIN_INPUT 256
#define FOLD_SHORT fold128_update
#define FOLD_LOAD load256
#define FOLD_SEED seed256
#define FOLD_PAIR pair256
#define FOLD_STEP fold256
#define FOLD_NARROW narrow256
#define FOLD_K4_LO K1024_LO
#define FOLD_K4_HI K1024_HI
#define FOLD_K1_LO K256_LO
#define FOLD_K1_HI K256_HI
#include "zip/crc32_fold_template.h"

// Below 2 KiB the 256-bit kernel is as fast: the wider registers pay off
// only once the four-lane loop runs for a while.
#define FOLD_NAME fold512_update
#define FOLD_TARGET TW_TARGET_512
#define FOLD_VEC __m512i
#define FOLD_BYTES 64
#define FOLD_MIN_INPUT 2048
#define FOLD_SHORT fold256_update
#define FOLD_LOAD load512
#define FOLD_SEED seed512
#define FOLD_PAIR pair512
#define FOLD_STEP fold512
#define FOLD_NARROW narrow512
#define FOLD_K4_LO K2048_LO
#define FOLD_K4_HI K2048_HI
#define FOLD_K1_LO K512_LO
#define FOLD_K1_HI K512_HI
#include "zip/crc32_fold_template.h"

}  // namespace crc32_detail
}  // namespace tabweave

#endif  // __x86_64__
