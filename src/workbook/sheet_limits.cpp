#include "workbook/sheet_limits.h"

#include <string>

namespace tabweave {

std::optional<WriteError> sheet_size_error(uint64_t column_count, uint64_t data_rows,
                                           bool header_row) {
  const uint64_t header_rows = header_row ? 1 : 0;
  // Without columns there is no header row and no data row to count.
  if (column_count > 0 && data_rows > MAX_ROWS - header_rows) {
    return WriteError::message("row count " + std::to_string(data_rows + header_rows) +
                               " exceeds Excel limit of 1,048,576");
  }
  if (column_count > MAX_COLUMNS) {
    return WriteError::message("column count " + std::to_string(column_count) +
                               " exceeds Excel limit of 16,384");
  }
  return std::nullopt;
}

}  // namespace tabweave
