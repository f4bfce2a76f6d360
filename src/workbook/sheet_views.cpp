/*
 * Appends a worksheet's sheetViews element, either as a bare view or with a pane that splits below
 * the frozen rows.
 */
#include "workbook/sheet_views.h"

#include <string_view>

#include "xml/column_letters.h"

namespace tabweave {

namespace {

// Both openings leave the sheetView tag unfinished, so that it can be closed on the spot or go on
// to hold a pane.
constexpr std::string_view VIEWS_OPEN_SELECTED =
    "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"";
constexpr std::string_view VIEWS_OPEN_UNSELECTED = "<sheetViews><sheetView workbookViewId=\"0\"";
constexpr std::string_view VIEWS_CLOSE_EMPTY = "/></sheetViews>";
constexpr std::string_view VIEWS_CLOSE = "</sheetView></sheetViews>";

}  // namespace

void append_sheet_views(ByteBuffer& out, bool selected, uint32_t frozen_rows) {
  out.append(selected ? VIEWS_OPEN_SELECTED : VIEWS_OPEN_UNSELECTED);
  if (frozen_rows == 0) {
    out.append(VIEWS_CLOSE_EMPTY);
    return;
  }
  // The first scrolling row; a sheet has at most 1,048,576 rows, so the
  // frozen count stays far from wrapping.
  const uint32_t first_free_row = frozen_rows + 1;
  out.append("><pane ySplit=\"");
  write_u32_decimal(out, frozen_rows);
  out.append("\" topLeftCell=\"");
  // One frozen row gives ySplit 1 and first_free_row 2, so this and both selection references name
  // A2.
  write_cell_ref(out, 0, first_free_row);
  out.append("\" activePane=\"bottomLeft\" state=\"frozen\"/>"
             "<selection pane=\"bottomLeft\" activeCell=\"");
  write_cell_ref(out, 0, first_free_row);
  out.append("\" sqref=\"");
  write_cell_ref(out, 0, first_free_row);
  out.append("\"/>");
  out.append(VIEWS_CLOSE);
}

}  // namespace tabweave
