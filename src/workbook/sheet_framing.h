// Worksheet head and tail, and the single-piece worksheet of an empty sheet.
#ifndef TABWEAVE_WORKBOOK_SHEET_FRAMING_H
#define TABWEAVE_WORKBOOK_SHEET_FRAMING_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "workbook/auto_filter.h"
#include "workbook/workbook_model.h"

namespace tabweave {

extern const std::string_view SHEET_TAIL;  // 112 bytes

// The worksheet up to its first data row: declaration, dimension, views,
// column widths and the header row (when `header`), with the sheet's own
// settings.
ByteBuffer build_sheet_head(uint64_t column_count, uint64_t row_count, bool header,
                            const std::vector<std::string>& column_names,
                            const SheetOptions& options = SheetOptions{});

// The end of the worksheet: the plain SHEET_TAIL, or with the sheet's
// filter and the hyperlinks of `columns` (null: none) between the rows and
// the page margins, and its table after them.
ByteBuffer build_sheet_tail(const SheetShape& shape, const SheetOptions& options,
                            const std::vector<Column>* columns = nullptr);

// The block a sheet's filter covers: every written column and row.
FilterRange filter_range(const SheetShape& shape);

}  // namespace tabweave

#endif
