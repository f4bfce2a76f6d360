// The sheet's view: whether its tab is the selected one, and how many rows
// stay frozen at the top while the rest scrolls.
#ifndef TABWEAVE_WORKBOOK_SHEET_VIEWS_H
#define TABWEAVE_WORKBOOK_SHEET_VIEWS_H

#include <cstdint>

#include "common/byte_buffer.h"

namespace tabweave {

// Appends the sheetViews element.  Without frozen rows it is the one-line
// view every sheet had before panes existed.  With `frozen_rows` rows
// frozen, the pane below them is the active one and the cursor starts on
// its first cell, where a reader expects to begin.
void append_sheet_views(ByteBuffer& out, bool selected, uint32_t frozen_rows);

}  // namespace tabweave

#endif
