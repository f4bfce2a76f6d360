#include "workbook/sheet_framing.h"

#include <algorithm>

#include "workbook/auto_filter.h"
#include "workbook/column_widths.h"
#include "workbook/package_parts.h"
#include "workbook/sheet_views.h"
#include "xml/cell_encoding.h"
#include "xml/column_letters.h"

namespace tabweave {

namespace {

constexpr std::string_view WORKSHEET_OPEN_1 = "<worksheet xmlns=\"";
constexpr std::string_view WORKSHEET_OPEN_2 = "\" xmlns:r=\"";
constexpr std::string_view WORKSHEET_OPEN_3 = "\">";
constexpr std::string_view DIMENSION_OPEN = "<dimension ref=\"A1:";
constexpr std::string_view DIMENSION_CLOSE = "\"/>";
constexpr std::string_view SHEET_FORMAT = "<sheetFormatPr defaultRowHeight=\"15\"/>";
constexpr std::string_view SHEET_DATA_OPEN = "<sheetData>";
constexpr std::string_view HEADER_ROW_OPEN = "<row r=\"1\">";
constexpr std::string_view HEADER_ROW_CLOSE = "</row>";

constexpr std::string_view SHEET_DATA_CLOSE = "</sheetData>";
constexpr std::string_view PAGE_MARGINS_AND_CLOSE =
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
    "header=\"0.3\" footer=\"0.3\"/></worksheet>";
constexpr std::string_view SHEET_TAIL_TEXT =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
    "header=\"0.3\" footer=\"0.3\"/></worksheet>";
static_assert(SHEET_TAIL_TEXT.size() == 112, "worksheet tail is 112 bytes");
// The filtered tail puts the filter between these two pieces of the plain one.
static_assert(SHEET_TAIL_TEXT.substr(0, SHEET_DATA_CLOSE.size()) == SHEET_DATA_CLOSE &&
              SHEET_TAIL_TEXT.substr(SHEET_DATA_CLOSE.size()) == PAGE_MARGINS_AND_CLOSE);

constexpr size_t HEAD_CAPACITY = 512;

}  // namespace

const std::string_view SHEET_TAIL = SHEET_TAIL_TEXT;

ByteBuffer build_sheet_head(uint64_t column_count, uint64_t row_count, bool header,
                            const std::vector<std::string>& column_names) {
  return build_sheet_head(column_count, row_count, header, column_names, SheetOptions{});
}

ByteBuffer build_sheet_head(uint64_t column_count, uint64_t row_count, bool header,
                            const std::vector<std::string>& column_names,
                            const SheetOptions& options) {
  ByteBuffer head(HEAD_CAPACITY);
  head.append(XML_DECLARATION);
  head.append(WORKSHEET_OPEN_1);
  head.append(NS_SPREADSHEETML_MAIN);
  head.append(WORKSHEET_OPEN_2);
  head.append(NS_OFFICEDOC_RELATIONSHIPS);
  head.append(WORKSHEET_OPEN_3);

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
  append_cols(head, options.column_widths);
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

ByteBuffer build_sheet_tail(const SheetShape& shape, const SheetOptions& options) {
  ByteBuffer tail(SHEET_TAIL.size() + 64);
  if (!options.auto_filter || shape.column_count == 0) {
    tail.append(SHEET_TAIL);
    return tail;
  }
  // Between the rows and the page margins, where the element order of a
  // worksheet puts the filter.
  tail.append(SHEET_DATA_CLOSE);
  append_auto_filter(tail, filter_range(shape));
  tail.append(PAGE_MARGINS_AND_CLOSE);
  return tail;
}

FilterRange filter_range(const SheetShape& shape) {
  FilterRange range;
  range.last_column = shape.column_count == 0 ? 0 : shape.column_count - 1;
  range.last_row = static_cast<uint32_t>(shape.last_row());
  return range;
}

}  // namespace tabweave
