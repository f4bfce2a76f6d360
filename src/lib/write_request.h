// A write as both native entries hand it on once their arguments are read,
// and the one way it is converted and written: each sheet's limits checked
// on the vectors' lengths before anything is converted, its header texts
// and columns read from R, the workbook model built and written on the
// package's threads while R is polled for Ctrl-C.
#ifndef TABWEAVE_LIB_WRITE_REQUEST_H
#define TABWEAVE_LIB_WRITE_REQUEST_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/write_error.h"
#include "lib/r_api.h"
#include "pipeline/write_options.h"
#include "workbook/workbook_model.h"

namespace tabweave {

// The cached values and array flags of one formula column (null: none).
struct FormulaParts {
  bool formula = false;
  const double* numbers = nullptr;
  SEXP texts = nullptr;
  const int* arrays = nullptr;
  SEXP links = nullptr;  // a link target per row (NA: none), or null
};

// The style of a conditional format rule as read: a cell format, and
// whether its bold and italic switches were given (FALSE then undoes a
// column's own).
struct RuleStyle {
  CellFormat look;
  bool bold_set = false;
  bool italic_set = false;
};

// One sheet.  The R objects are reachable from the call's arguments, which
// keep them alive for the whole call.
struct SheetRequest {
  std::string name;
  SEXP columns = nullptr;  // a list of column vectors
  R_xlen_t column_count = 0;
  // The header texts: the first header_count strings of a character vector,
  // padded with empty texts up to the column count; R_NilValue gives
  // "Col_1", "Col_2", ...  No texts: no header row.
  SEXP header = nullptr;
  R_xlen_t header_count = 0;
  uint64_t row_count = 0;        // the longest column (longest_column)
  const int* formats = nullptr;  // a NumberFormat per column; null: all general
  // Formula columns: column_count entries, or none.  A formula column's
  // vector holds the formula texts.
  std::vector<FormulaParts> formulas;
  const int* cell_styles = nullptr;  // per column, 1: Hyperlink; null: all Normal
  // How the sheet looks.
  bool header_style = false;  // bold, centred header cells
  uint32_t freeze_rows = 0;
  bool autofilter = false;
  bool auto_widths = false;            // widths estimated per column
  const double* col_widths = nullptr;  // column_count widths, or null
  // Cell styles: what `column_styles` (column_count indices, 0 none, k the
  // k-th style; null: none) and `header_cell_style` (in place of
  // header_style's look when above 0) point at.  A style without a number
  // format keeps the column's date or time format.
  std::vector<CellFormat> styles;
  const int* column_styles = nullptr;
  int header_cell_style = 0;
  const int* hidden = nullptr;  // column_count flags, or null: none hidden
  // Conditional formats in priority order, each with its style (used by
  // the rules that show one).
  std::vector<ConditionalRule> rules;
  std::vector<RuleStyle> rule_styles;
  // An Excel table over the written range, in place of the plain filter
  // (`autofilter` then switches the table's filter buttons): its name and
  // style; with no header row, `table_columns` names its columns
  // (column_count strings).  No name: no table.
  std::string table_name;
  std::string table_style;
  SEXP table_columns = nullptr;
};

struct WriteRequest {
  std::string path;
  std::vector<SheetRequest> sheets;
  uint32_t level = 1;
  uint32_t threads = 0;      // 0: one per processor available
  std::string missing_text;  // written for missing values; empty: no cell
  EmptyFill empty_fill = EmptyFill::Bare;
  bool name_sheet_in_errors = false;  // limit errors say which sheet
  bool readable_entries = false;      // see WriteOptions::readable_entries
  // Add the sheets to the workbook at `path` (a sheet named like an existing
  // one, ignoring case, replaces it) instead of replacing the file.
  bool append = false;
  BeforeReplace before_replace;       // see WriteOptions::before_replace
};

// What one column's conversion found.
struct ColumnFindings {
  int64_t invalid_utf8 = 0;  // strings (cells) written empty
  bool long_text = false;    // a string over MAX_CELL_CHARS characters
  bool unsupported = false;  // a type the writer has no cell for
};

// The longest of the first `count` vectors of the list `columns`, from
// their lengths alone: an ALTREP vector such as 1:3e9 is not expanded.
// Calls R: run it inside unwind_protect.
uint64_t longest_column(SEXP columns, R_xlen_t count);

// Checks every sheet's limits, converts the sheets and writes the workbook.
// With `findings`, fills one vector per sheet with one entry per column.
// Every R call runs under unwind_protect.  A Ctrl-C while writing ends the
// write with a WriteError of kind Cancelled.
std::optional<WriteError> write_request(const WriteRequest& request,
                                        std::vector<std::vector<ColumnFindings>>* findings);

}  // namespace tabweave

#endif
