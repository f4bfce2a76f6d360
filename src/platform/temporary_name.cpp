/*
 * Hashes clock, process id and a counter shared by all threads into a suffix, and separately
 * shortens the base name.
 */
#include "platform/temporary_name.h"

#include <atomic>

namespace tabweave {
namespace platform {

std::string temporary_suffix(uint64_t clock, uint64_t process) {
  static std::atomic<uint64_t> counter{0};
  // The atomic increment gives threads with the same clock reading different inputs.
  uint64_t x = clock ^ (process << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  // The finaliser of splitmix64: every input bit reaches every output bit.
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += alphabet[x % 36];
    x /= 36;
  }
  return suffix;
}

std::string short_base(const std::string& base) {
  if (base.size() <= MAX_BASE_IN_TEMPORARY) return base;
  // base[cut] is the first byte dropped: a three-byte character starting at byte 199 moves the cut
  // back to 199.
  size_t cut = MAX_BASE_IN_TEMPORARY;
  while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
  return base.substr(0, cut);
}

}  // namespace platform
}  // namespace tabweave
