// Integer and double texts of number cells.
#ifndef TABWEAVE_XML_NUMBER_TEXT_H
#define TABWEAVE_XML_NUMBER_TEXT_H

#include <cstddef>
#include <cstdint>

#include "common/byte_buffer.h"

namespace tabweave {

// Longest texts: "-9223372036854775808" and "-2.2250738585072014e-308".
inline constexpr size_t I64_DECIMAL_MAX = 20;
inline constexpr size_t F64_TEXT_MAX = 24;
// Bytes format_f64_text may overwrite at `dst`: its pieces are moved in
// fixed-size blocks, so it needs room past the text it returns.
inline constexpr size_t F64_TEXT_SCRATCH = 40;

void write_i64_decimal(ByteBuffer& out, int64_t value);

// Shortest round-trip text of a finite double, e.g. "3.0", "0.1", "1e16".
void write_f64_text(ByteBuffer& out, double value);

// The same texts written straight to `dst` (room for I64_DECIMAL_MAX or
// F64_TEXT_SCRATCH bytes); return the number of bytes written.
size_t format_i64_decimal(char* dst, int64_t value) noexcept;
size_t format_f64_text(char* dst, double value) noexcept;

}  // namespace tabweave

#endif
