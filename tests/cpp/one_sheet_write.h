// A one-sheet workbook written from header texts and columns, as the
// one-sheet native entry writes it: the model's first sheet, plain format,
// and a header row counted against the row limit even without header texts.
// Used by the tests, the fuzz target and the benchmark.
#ifndef TABWEAVE_TESTS_ONE_SHEET_WRITE_H
#define TABWEAVE_TESTS_ONE_SHEET_WRITE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/column.h"
#include "common/write_error.h"
#include "pipeline/write_options.h"
#include "workbook/sheet_limits.h"
#include "workbook/workbook_model.h"
#include "writer/write_workbook.h"

namespace tabweave {

inline std::optional<WriteError> write_workbook(std::string_view path, std::string_view sheet_name,
                                                const std::vector<std::string>& column_names,
                                                const std::vector<Column>& columns, uint32_t level,
                                                const WriteOptions& options = WriteOptions()) {
  WorkbookModel model;
  SheetModel sheet;
  sheet.name = std::string(sheet_name);
  sheet.column_names = &column_names;
  sheet.columns = &columns;
  model.sheets.push_back(std::move(sheet));
  const SheetShape shape = shape_of(model.sheets[0]);
  if (std::optional<WriteError> error = sheet_size_error(shape.column_count, shape.row_count, true)) {
    return error;
  }
  return write_workbook(path, model, level, options);
}

}  // namespace tabweave

#endif
