// The spreadsheet application's limits on one sheet.
#ifndef TABWEAVE_WORKBOOK_SHEET_LIMITS_H
#define TABWEAVE_WORKBOOK_SHEET_LIMITS_H

#include <cstdint>
#include <optional>

#include "common/write_error.h"
#include "xml/column_letters.h"

namespace tabweave {

// Rows per sheet, the header row included (columns: MAX_COLUMNS).
inline constexpr uint64_t MAX_ROWS = 1048576;

// The error for a sheet of `column_count` columns whose longest column has
// `data_rows` values, with a header row above them when `header_row`; or
// nothing when it fits.  The row limit is tested first.
std::optional<WriteError> sheet_size_error(uint64_t column_count, uint64_t data_rows,
                                           bool header_row);

}  // namespace tabweave

#endif
