// The writer's only entry point.
#ifndef TABWEAVE_WRITER_WRITE_WORKBOOK_H
#define TABWEAVE_WRITER_WRITE_WORKBOOK_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writer/workbook_model.h"
#include "writer/write_error.h"
#include "xml/column.h"

namespace tabweave {

// Writes a one-sheet workbook to `path`.  Returns nothing on success, or the
// WriteError of a limit violation or a file-system failure.  Internal faults
// (a compressor error, a broken invariant) are thrown as InternalFault and
// must be caught by the caller's containment boundary; no file is touched
// before all compression has succeeded.
std::optional<WriteError> write_workbook(std::string_view path, std::string_view sheet_name,
                                         const std::vector<std::string>& column_names,
                                         const std::vector<Column>& columns, uint32_t level);

// Writes every sheet of `model`, in order, with the parts generated from it.
// Each sheet's limits are checked in sheet order before anything else, with
// the messages of the one-sheet form.
std::optional<WriteError> write_workbook(std::string_view path, const WorkbookModel& model,
                                         uint32_t level);

}  // namespace tabweave

#endif
