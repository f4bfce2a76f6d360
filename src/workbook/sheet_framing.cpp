#include "workbook/sheet_framing.h"

#include <algorithm>

#include "workbook/auto_filter.h"
#include "workbook/column_widths.h"
#include "workbook/conditional_formats.h"
#include "workbook/excel_table.h"
#include "workbook/hyperlinks.h"
#include "workbook/package_parts.h"
#include "workbook/sheet_views.h"
#include "xml/cell_encoding.h"
#include "xml/column_letters.h"

namespace tabweave {

namespace {

constexpr std::string_view DIMENSION_OPEN = "<dimension ref=\"A1:";
constexpr std::string_view DIMENSION_CLOSE = "\"/>";
constexpr std::string_view SHEET_FORMAT = "<sheetFormatPr defaultRowHeight=\"15\"/>";
constexpr std::string_view SHEET_DATA_OPEN = "<sheetData>";
constexpr std::string_view HEADER_ROW_OPEN = "<row r=\"1\">";
constexpr std::string_view HEADER_ROW_CLOSE = "</row>";

// The page margins applications write by default, and the worksheet's end:
// written after the rows, or after the filter that follows them.
#define TW_SHEET_DATA_CLOSE "</sheetData>"
#define TW_PAGE_MARGINS                                                     \
  "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" " \
  "header=\"0.3\" footer=\"0.3\"/>"
#define TW_WORKSHEET_CLOSE "</worksheet>"
constexpr std::string_view SHEET_DATA_CLOSE = TW_SHEET_DATA_CLOSE;
constexpr std::string_view PAGE_MARGINS = TW_PAGE_MARGINS;
constexpr std::string_view WORKSHEET_CLOSE = TW_WORKSHEET_CLOSE;
constexpr std::string_view SHEET_TAIL_TEXT =
    TW_SHEET_DATA_CLOSE TW_PAGE_MARGINS TW_WORKSHEET_CLOSE;
#undef TW_SHEET_DATA_CLOSE
#undef TW_PAGE_MARGINS
#undef TW_WORKSHEET_CLOSE
static_assert(SHEET_TAIL_TEXT.size() == 112, "worksheet tail is 112 bytes");

constexpr size_t HEAD_CAPACITY = 512;

}  // namespace

const std::string_view SHEET_TAIL = SHEET_TAIL_TEXT;

ByteBuffer build_sheet_head(uint64_t column_count, uint64_t row_count, bool header,
                            const std::vector<std::string>& column_names,
                            const SheetOptions& options) {
  ByteBuffer head = begin_part(HEAD_CAPACITY, "worksheet", NS_SPREADSHEETML_MAIN, true);

  // The driver has enforced both limits, so the last row fits 32 bits and
  // the last column has letters.
  const uint64_t last_column = column_count == 0 ? 0 : column_count - 1;
  const uint64_t last_row = std::max<uint64_t>(row_count + (header ? 1 : 0), 1);
  head.append(DIMENSION_OPEN);
  head.append(column_letters(last_column));
  write_u32_decimal(head, static_cast<uint32_t>(last_row));
  head.append(DIMENSION_CLOSE);

  append_sheet_views(head, options.selected, options.frozen_rows);
  head.append(SHEET_FORMAT);
  append_cols(head, options.column_widths, options.hidden_columns);
  head.append(SHEET_DATA_OPEN);

  if (header) {
    head.append(HEADER_ROW_OPEN);
    for (size_t i = 0; i < column_names.size(); ++i) {
      write_styled_text_cell(head, i, 1, column_names[i], options.header_style);
    }
    head.append(HEADER_ROW_CLOSE);
  }
  return head;
}

ByteBuffer build_sheet_tail(const SheetShape& shape, const SheetOptions& options,
                            const std::vector<Column>* columns) {
  ByteBuffer tail(SHEET_TAIL.size() + 64);
  const bool filter = options.auto_filter && shape.column_count != 0;
  const bool links = columns != nullptr && has_hyperlinks(*columns);
  // Rules need data rows to cover.
  const bool rules = !options.conditional_formats.empty() && shape.row_count != 0;
  const bool table = options.table.has_value() && shape.column_count != 0;
  if (!filter && !links && !rules && !table) {
    tail.append(SHEET_TAIL);
    return tail;
  }
  // The element order of a worksheet: the filter, the conditional formats
  // and then the hyperlinks between the rows and the page margins, the
  // table after the margins.
  tail.append(SHEET_DATA_CLOSE);
  if (filter) append_auto_filter(tail, filter_range(shape));
  if (rules) {
    append_conditional_formats(tail, options.conditional_formats,
                               static_cast<uint32_t>(shape.first_data_row()),
                               static_cast<uint32_t>(shape.last_row()));
  }
  if (links) append_hyperlinks(tail, *columns, shape.header ? 1 : 0);
  tail.append(PAGE_MARGINS);
  if (table) {
    // The table's relationship follows the links' external targets.
    const uint32_t external = columns == nullptr ? 0 : external_link_count(*columns);
    append_table_parts(tail, external + 1);
  }
  tail.append(WORKSHEET_CLOSE);
  return tail;
}

FilterRange filter_range(const SheetShape& shape) {
  FilterRange range;
  range.last_column = shape.column_count == 0 ? 0 : shape.column_count - 1;
  range.last_row = static_cast<uint32_t>(shape.last_row());
  return range;
}

}  // namespace tabweave
