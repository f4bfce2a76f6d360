// The fixed parts of ZIP records that both the archive writer and the
// reader of existing archives depend on: signatures, fixed record lengths
// and the ZIP64 markers.  One definition, so that what we write and what we
// accept cannot drift apart.
#ifndef TABWEAVE_ZIP_ZIP_FORMAT_H
#define TABWEAVE_ZIP_ZIP_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace tabweave::zip_format {

// Record signatures (little-endian "PK\x03\x04" and so on).
inline constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
inline constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014B50;
inline constexpr uint32_t END_SIGNATURE = 0x06054B50;
inline constexpr uint32_t ZIP64_END_SIGNATURE = 0x06064B50;
inline constexpr uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;

// Lengths of the fixed part of each record, before any name, extra field
// or comment.
inline constexpr size_t LOCAL_HEADER_LEN = 30;
inline constexpr size_t CENTRAL_HEADER_LEN = 46;
inline constexpr size_t END_LEN = 22;
inline constexpr size_t ZIP64_END_LEN = 56;
inline constexpr size_t ZIP64_LOCATOR_LEN = 20;

// The extra field that carries 64-bit sizes and offsets, and the values a
// 32-bit or 16-bit field holds when its real value is found there.
inline constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
inline constexpr uint32_t MARKER32 = 0xFFFFFFFF;
inline constexpr uint16_t MARKER16 = 0xFFFF;

}  // namespace tabweave::zip_format

#endif
