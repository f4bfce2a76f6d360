// Filter buttons on a sheet's header row.  Spreadsheet applications need
// two things to show them: the sheet's autoFilter element with the range it
// covers, and in the workbook a hidden name "_xlnm._FilterDatabase" local
// to that sheet holding the same range as an absolute reference.
#ifndef TABWEAVE_WORKBOOK_AUTO_FILTER_H
#define TABWEAVE_WORKBOOK_AUTO_FILTER_H

#include <cstdint>
#include <string_view>

#include "common/byte_buffer.h"

namespace tabweave {

// The block a filter covers: from A1 to the last column (0-based index) and
// the last row (1-based, the header row included).
struct FilterRange {
  uint64_t last_column = 0;
  uint32_t last_row = 1;
};

// Appends "<autoFilter ref=\"A1:<last>\"/>".
void append_auto_filter(ByteBuffer& out, const FilterRange& range);

// Appends the workbook's definedName element for the filter of the sheet
// at 0-based `sheet_index` named `sheet_name` (raw UTF-8).
void append_filter_database_name(ByteBuffer& out, uint32_t sheet_index,
                                 std::string_view sheet_name, const FilterRange& range);

}  // namespace tabweave

#endif
