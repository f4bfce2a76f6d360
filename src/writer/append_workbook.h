// Adding sheets to an existing workbook.  Two steps, so that the caller can
// point its cells at the merged style sheet in between: prepare_append
// reads the old package and decides everything (every refusal comes from
// here, before a byte is written); write_appended writes the new package
// under a temporary name and renames it over the old one, copying every
// untouched entry's compressed bytes as they are.
#ifndef TABWEAVE_WRITER_APPEND_WORKBOOK_H
#define TABWEAVE_WRITER_APPEND_WORKBOOK_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "common/column.h"
#include "common/write_error.h"
#include "package_edit/append_plan.h"
#include "pipeline/write_options.h"
#include "platform/input_file.h"
#include "workbook/workbook_model.h"

namespace tabweave {

class PreparedAppend {
 public:
  // No file at the path: the workbook is written as new.
  bool creates_new() const noexcept { return !file_.is_open(); }
  // The merged style sheet's index of our cell format `ours`.
  uint32_t merged_style(uint32_t ours) const { return plan_.styles.merged_index(ours); }
  // Points every styled cell of `columns` at the merged style sheet.
  void move_styles(std::vector<Column>& columns) const;
  const AppendPlan& plan() const noexcept { return plan_; }

 private:
  friend std::variant<PreparedAppend, WriteError> prepare_append(std::string_view,
                                                                 const WorkbookModel&);
  friend std::optional<WriteError> write_appended(std::string_view, PreparedAppend&,
                                                  const WorkbookModel&, uint32_t,
                                                  const WriteOptions&);
  platform::InputFile file_;
  AppendPlan plan_;
};

// Reads the workbook at `path` and plans adding `model`'s sheets; a refusal
// is a WriteError whose message says why the file cannot take them.
std::variant<PreparedAppend, WriteError> prepare_append(std::string_view path,
                                                        const WorkbookModel& model);

// Writes the planned workbook.  `model` is the one prepared, its columns'
// styles moved (move_styles); header styles and the open tab are set here.
// The old file is closed once everything is copied, before the new one
// takes its name: Windows cannot replace a file that is still open.
std::optional<WriteError> write_appended(std::string_view path, PreparedAppend& prepared,
                                         const WorkbookModel& model, uint32_t level,
                                         const WriteOptions& options = WriteOptions());

}  // namespace tabweave

#endif
