// ZIP CRC-32 (reflected polynomial 0xEDB88320), incremental hashing and the
// combination of checksums of consecutive pieces.
#ifndef TABWEAVE_ZIP_CRC32_H
#define TABWEAVE_ZIP_CRC32_H

#include <cstddef>
#include <cstdint>

namespace tabweave {

enum class Crc32Method : uint8_t { Table, Fold128, Fold256, Fold512 };

struct Crc32Hasher {
  uint64_t length = 0;
  uint32_t value = 0;
  Crc32Method method = Crc32Method::Table;

  // A hasher using the fastest method this processor supports.
  static Crc32Hasher create();
  // A hasher forced to `method` (tests and benchmarks); the caller checks
  // crc32_method_supported first.
  static Crc32Hasher with_method(Crc32Method method);

  void update(const void* bytes, size_t n);
  uint32_t finish() const { return value; }
};

uint32_t crc32_of(const void* bytes, size_t n);

// a*b mod P in the reflected representation.
uint32_t mulmod(uint32_t a, uint32_t b);

// Checksum of A followed by B from crc(A), crc(B) and the length of B.
uint32_t crc32_combine(uint32_t crc1, uint32_t crc2, uint64_t len2);

// One step of joining consecutive pieces: `running` is the checksum of the
// pieces so far (start with the first piece's value); an empty piece leaves
// it unchanged, any other is combined in.
uint32_t crc32_join(uint32_t running, const Crc32Hasher& piece);

// The method chosen for this processor (probed once, cached).
Crc32Method crc32_best_method();
bool crc32_method_supported(Crc32Method method);
const char* crc32_method_name(Crc32Method method);

}  // namespace tabweave

#endif
