// The spreadsheet application's limits on one sheet.
#ifndef TABWEAVE_WORKBOOK_SHEET_LIMITS_H
#define TABWEAVE_WORKBOOK_SHEET_LIMITS_H

#include <cstdint>
#include <optional>

#include "common/write_error.h"

namespace tabweave {

inline constexpr uint64_t MAX_ROWS = 1048576;

// The error for a sheet of `column_count` columns whose longest column has
// `data_rows` values (the header row comes on top), or nothing when it fits.
// The row limit is tested first.
std::optional<WriteError> sheet_size_error(uint64_t column_count, uint64_t data_rows);

// The same for a sheet with `header_rows` header rows (0 or 1) above its
// data rows.
std::optional<WriteError> sheet_size_error(uint64_t column_count, uint64_t data_rows,
                                           uint64_t header_rows);

}  // namespace tabweave

#endif
