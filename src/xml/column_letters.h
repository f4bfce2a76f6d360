// Column letters ("A" .. "XFD") and A1-style cell references.
#ifndef TABWEAVE_XML_COLUMN_LETTERS_H
#define TABWEAVE_XML_COLUMN_LETTERS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"

namespace tabweave {

inline constexpr uint64_t MAX_COLUMNS = 16384;

// One entry of the letter table: the letters (1 to 3 bytes, no terminator)
// held in the entry itself, so that the whole table is one 64 KiB array
// rather than one small allocation per column.
struct ColumnLetterEntry {
  char bytes[3] = {0, 0, 0};
  uint8_t size = 0;

  std::string_view view() const noexcept { return std::string_view(bytes, size); }
};

using ColumnLetterTable = std::vector<ColumnLetterEntry>;

// Computes the letters of all MAX_COLUMNS columns in index order.  Each call
// builds a fresh table; the process-wide one is built once by
// column_letter_table().
ColumnLetterTable build_column_letters();

// The process-wide table COLUMN_LETTERS, built on first use under a
// once-only guard and never changed or freed afterwards.
const ColumnLetterTable& column_letter_table();

// Letters of the column with 0-based `index` (< MAX_COLUMNS).  The view stays
// valid for the rest of the process.  The first call builds the table.
std::string_view column_letters(uint64_t index);

// Largest number of bytes format_u32_decimal writes.
inline constexpr size_t U32_DECIMAL_MAX = 10;

// Writes the decimal digits of `value` to `dst` (room for U32_DECIMAL_MAX
// bytes) and returns how many were written.
size_t format_u32_decimal(char* dst, uint32_t value) noexcept;

// Decimal digits of `value`, no sign, no separators ("0" for zero).
void write_u32_decimal(ByteBuffer& out, uint32_t value);

// Column letters followed by the row number, e.g. "XFD1048576".
void write_cell_ref(ByteBuffer& out, uint64_t column_index, uint32_t row_number);

}  // namespace tabweave

#endif
