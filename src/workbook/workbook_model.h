// What one workbook holds: its sheets in order and the cell formats their
// cells use.  The package parts that describe the workbook (content types,
// relationships, the workbook part, the style sheet) are generated from it.
#ifndef TABWEAVE_WORKBOOK_WORKBOOK_MODEL_H
#define TABWEAVE_WORKBOOK_WORKBOOK_MODEL_H

#include <optional>
#include <string>
#include <vector>

#include "common/chunk_text.h"
#include "common/column.h"
#include "workbook/conditional_formats.h"
#include "workbook/style_registry.h"

namespace tabweave {

// An Excel table over every written row and column of a sheet: a named
// range with its own style and filter.  Applications repair a workbook
// whose table names or column names break their rules, so whoever fills
// this in has made them valid: `name` a defined name unique in the
// workbook ignoring case, and the column names (the header texts, or
// `column_names` on a sheet without a header row) non-empty and unique
// ignoring case.
struct ExcelTable {
  std::string name;   // UTF-8
  std::string style;  // a table style such as "TableStyleMedium2"
  // Filter buttons on the table's header row; a sheet without a header row
  // has none.
  bool filter_buttons = true;
  // The columns' names on a sheet without a header row, one per column;
  // with a header row the header texts name them, as the applications
  // require.
  std::vector<std::string> column_names;
};

// Settings of one sheet beyond its data.  Header styling, frozen panes,
// filters and column widths are per sheet and belong here.
struct SheetOptions {
  // The tab shown when the workbook opens.  Exactly one sheet should be
  // selected: applications open several selected tabs as a group, in which
  // an edit lands on every grouped sheet.
  bool selected = true;
  // Rows kept in view at the top while the rest scrolls (0: none).
  uint32_t frozen_rows = 0;
  // The cell format of the header cells (0: the plain format).
  uint32_t header_style = 0;
  // Filter buttons on the header row, over every written row and column.
  bool auto_filter = false;
  // One width per column in characters (0: the application's default);
  // empty: every column keeps the default.
  std::vector<double> column_widths;
  // One flag per column, true for a hidden column; empty: every column shows.
  std::vector<bool> hidden_columns;
  // Rules over the data rows of single columns, in priority order; their
  // differential formats come from the model's StyleRegistry.
  std::vector<ConditionalRule> conditional_formats;
  // A table over the written range, in place of the plain filter: a sheet
  // with a table has auto_filter false.  Ignored on a sheet without
  // columns.
  std::optional<ExcelTable> table;
};

// One worksheet.  The header texts and columns are borrowed: whoever builds
// the model keeps them alive and unchanged until the write returns.  A
// column's cells carry the format index that Column::set_style gave it,
// which must come from the model's StyleRegistry.
struct SheetModel {
  std::string name;  // UTF-8, escaped when written
  const std::vector<std::string>* column_names = nullptr;
  const std::vector<Column>* columns = nullptr;
  // Describes the cells of the sheet's FedText columns while it is
  // written; required when it has any.
  TextFeed* text_feed = nullptr;
  SheetOptions options;
};

// How far a sheet reaches: its column count (the longer of headers and
// columns), its data rows (the longest column) and whether it has a header
// row (any header texts).
struct SheetShape {
  uint64_t column_count = 0;
  uint64_t row_count = 0;
  bool header = false;

  // The first data row (1-based): below the header row when there is one.
  uint64_t first_data_row() const noexcept { return header ? 2 : 1; }

  // The last row written, counting the header row; at least 1.
  uint64_t last_row() const noexcept {
    const uint64_t rows = row_count + (header ? 1 : 0);
    return rows == 0 ? 1 : rows;
  }
};

SheetShape shape_of(const SheetModel& sheet);

struct WorkbookModel {
  std::vector<SheetModel> sheets;
  StyleRegistry styles;
  EmptyFill empty_fill = EmptyFill::Bare;
};

}  // namespace tabweave

#endif
