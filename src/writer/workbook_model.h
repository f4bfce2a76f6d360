// What one workbook holds: its sheets in order and the cell formats their
// cells use.  The package parts that describe the workbook (content types,
// relationships, the workbook part, the style sheet) are generated from it.
#ifndef TABWEAVE_WRITER_WORKBOOK_MODEL_H
#define TABWEAVE_WRITER_WORKBOOK_MODEL_H

#include <string>
#include <vector>

#include "writer/style_registry.h"
#include "xml/column.h"

namespace tabweave {

// Settings of one sheet beyond its data.  Header styling, frozen panes,
// filters and column widths are per sheet and belong here.
struct SheetOptions {
  // The tab shown when the workbook opens.  Exactly one sheet should be
  // selected: applications open several selected tabs as a group, in which
  // an edit lands on every grouped sheet.
  bool selected = true;
  // Rows kept in view at the top while the rest scrolls (0: none).
  uint32_t frozen_rows = 0;
};

// One worksheet.  The header texts and columns are borrowed: whoever builds
// the model keeps them alive and unchanged until the write returns.  A
// column's cells carry the format index that Column::set_style gave it,
// which must come from the model's StyleRegistry.
struct SheetModel {
  std::string name;  // UTF-8, escaped when written
  const std::vector<std::string>* column_names = nullptr;
  const std::vector<Column>* columns = nullptr;
  SheetOptions options;
};

struct WorkbookModel {
  std::vector<SheetModel> sheets;
  StyleRegistry styles;
  EmptyFill empty_fill = EmptyFill::Bare;
};

}  // namespace tabweave

#endif
