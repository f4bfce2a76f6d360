// Column letters ("A" .. "XFD") and A1-style cell references.
#ifndef TABWEAVE_XML_COLUMN_LETTERS_H
#define TABWEAVE_XML_COLUMN_LETTERS_H

#include <cstdint>
#include <string_view>

#include "xml/byte_buffer.h"

namespace tabweave {

inline constexpr uint64_t MAX_COLUMNS = 16384;

// Letters of the column with 0-based `index` (< MAX_COLUMNS).  The view stays
// valid for the rest of the process.  The first call builds the table.
std::string_view column_letters(uint64_t index);

// Decimal digits of `value`, no sign, no separators ("0" for zero).
void write_u32_decimal(ByteBuffer& out, uint32_t value);

// Column letters followed by the row number, e.g. "XFD1048576".
void write_cell_ref(ByteBuffer& out, uint64_t column_index, uint32_t row_number);

}  // namespace tabweave

#endif
