/*
 * Checks the sheetViews XML that append_sheet_views writes for a worksheet, with and without
 * frozen rows. Both tests go through one helper that appends to a fresh buffer, and they compare
 * the complete text, so a changed attribute order fails as surely as a wrong cell.
 */
#include "workbook/sheet_views.h"

#include <gtest/gtest.h>

#include <string>

namespace tabweave {
namespace {

std::string views(bool selected, uint32_t frozen_rows) {
  ByteBuffer out;
  append_sheet_views(out, selected, frozen_rows);
  // Copied into a string because the view points into the buffer, which ends with this function.
  return std::string(out.view());
}

TEST(SheetViews, WithoutFrozenRowsTheViewIsOneEmptyElement) {
  EXPECT_EQ(views(true, 0),
            "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>");
  // An unselected sheet leaves tabSelected out instead of writing 0.
  EXPECT_EQ(views(false, 0), "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>");
}

TEST(SheetViews, FrozenRowsGetAFrozenPaneAndTheCursorBelowThem) {
  struct Case {
    bool selected;
    uint32_t rows;
    const char* expected;
  };
  // The first scrolling row is the frozen count plus one: 1 gives A2, and 1048575 gives A1048576,
  // the last row a worksheet can have.
  const Case cases[] = {
      {true, 1,
       "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
       "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
       "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>"
       "</sheetView></sheetViews>"},
      {false, 1,
       "<sheetViews><sheetView workbookViewId=\"0\">"
       "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
       "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>"
       "</sheetView></sheetViews>"},
      {true, 1048575,
       "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
       "<pane ySplit=\"1048575\" topLeftCell=\"A1048576\" activePane=\"bottomLeft\" "
       "state=\"frozen\"/>"
       "<selection pane=\"bottomLeft\" activeCell=\"A1048576\" sqref=\"A1048576\"/>"
       "</sheetView></sheetViews>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(views(c.selected, c.rows), c.expected) << c.rows;
  }
}

}  // namespace
}  // namespace tabweave
