// CRC-32 front end: the hasher, the combination of checksums and the choice
// of kernel from the processor's features.
#include "zip/crc32.h"

#include <atomic>

#include "common/internal_fault.h"
#include "zip/crc32_kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tabweave {

namespace {

constexpr uint8_t method_bit(Crc32Method m) {
  return static_cast<uint8_t>(1u << static_cast<unsigned>(m));
}

// Set once the probe has run, so that an all-zero cache means "not yet".
constexpr uint8_t PROBED = 0x80;

#if defined(__x86_64__)
uint64_t read_xcr0() {
  uint32_t eax = 0;
  uint32_t edx = 0;
  // xgetbv with ecx = 0; encoded by hand so no target option is needed.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
  return (uint64_t{edx} << 32) | eax;
}

uint8_t probe_methods() {
  uint8_t mask = method_bit(Crc32Method::Table);
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid_count(1, 0, &a, &b, &c, &d)) return mask;
  const bool sse_clmul = (c & bit_PCLMUL) && (c & bit_SSSE3) && (c & bit_SSE4_1);
  if (!sse_clmul) return mask;
  mask |= method_bit(Crc32Method::Fold128);

  // Wide registers need the processor's support and the OS saving them.
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX)) return mask;
  const uint64_t xcr0 = read_xcr0();
  const bool ymm_state = (xcr0 & 0x06) == 0x06;  // SSE and AVX state
  const bool zmm_state = (xcr0 & 0xE6) == 0xE6;  // plus opmask and ZMM state
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return mask;
  const bool avx2 = (b & bit_AVX2) != 0;
  const bool avx512f = (b & bit_AVX512F) != 0;
  const bool vpclmul = (c & bit_VPCLMULQDQ) != 0;
  if (!(ymm_state && avx2 && vpclmul)) return mask;
  mask |= method_bit(Crc32Method::Fold256);
  if (zmm_state && avx512f) mask |= method_bit(Crc32Method::Fold512);
  return mask;
}
#else
uint8_t probe_methods() { return method_bit(Crc32Method::Table); }
#endif

// Process-wide cache of the probe.  Threads that find it empty at the same
// time each probe and store the same value.
std::atomic<uint8_t> g_methods{0};

uint8_t supported_methods() {
  uint8_t m = g_methods.load(std::memory_order_acquire);
  if (m == 0) {
    m = static_cast<uint8_t>(probe_methods() | PROBED);
    g_methods.store(m, std::memory_order_release);
  }
  return m;
}

}  // namespace

Crc32Method crc32_best_method() {
  const uint8_t m = supported_methods();
  if (m & method_bit(Crc32Method::Fold512)) return Crc32Method::Fold512;
  if (m & method_bit(Crc32Method::Fold256)) return Crc32Method::Fold256;
  if (m & method_bit(Crc32Method::Fold128)) return Crc32Method::Fold128;
  return Crc32Method::Table;
}

bool crc32_method_supported(Crc32Method method) {
  if (static_cast<unsigned>(method) > static_cast<unsigned>(Crc32Method::Fold512))
    return false;
  return (supported_methods() & method_bit(method)) != 0;
}

const char* crc32_method_name(Crc32Method method) {
  switch (method) {
    case Crc32Method::Table: return "Table";
    case Crc32Method::Fold128: return "Fold128";
    case Crc32Method::Fold256: return "Fold256";
    case Crc32Method::Fold512: return "Fold512";
  }
  return "unknown";
}

Crc32Hasher Crc32Hasher::create() {
  Crc32Hasher h;
  h.method = crc32_best_method();
  return h;
}

Crc32Hasher Crc32Hasher::with_method(Crc32Method method) {
  // Running an instruction set the processor lacks would kill the process.
  if (!crc32_method_supported(method))
    throw InternalFault("crc32 method not supported by this processor");
  Crc32Hasher h;
  h.method = method;
  return h;
}

void Crc32Hasher::update(const void* bytes, size_t n) {
  if (n == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  uint32_t c = ~value;
  switch (method) {
#if defined(__x86_64__)
    case Crc32Method::Fold512: c = crc32_detail::fold512_update(c, p, n); break;
    case Crc32Method::Fold256: c = crc32_detail::fold256_update(c, p, n); break;
    case Crc32Method::Fold128: c = crc32_detail::fold128_update(c, p, n); break;
#endif
    default: c = crc32_detail::table_update(c, p, n); break;
  }
  value = ~c;
  length += n;
}

uint32_t crc32_of(const void* bytes, size_t n) {
  Crc32Hasher h = Crc32Hasher::create();
  h.update(bytes, n);
  return h.finish();
}

uint32_t mulmod(uint32_t a, uint32_t b) {
  return crc32_detail::mulmod_reflected(a, b);
}

uint32_t crc32_combine(uint32_t crc1, uint32_t crc2, uint64_t len2) {
  // Advance crc1 over len2 zero bytes, one power of two at a time; the
  // trailing complement terms of A and of B cancel, so B's checksum is then
  // simply added.
  uint32_t p = crc1;
  for (unsigned k = 0; len2 != 0; ++k, len2 >>= 1) {
    if (len2 & 1u) p = mulmod(crc32_detail::CRC32_POWERS[k % 32], p);
  }
  return p ^ crc2;
}

uint32_t crc32_join(uint32_t running, const Crc32Hasher& piece) {
  if (piece.length == 0) return running;
  return crc32_combine(running, piece.value, piece.length);
}

}  // namespace tabweave
