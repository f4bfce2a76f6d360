// The writer's only entry point.
#ifndef TABWEAVE_WRITER_WRITE_WORKBOOK_H
#define TABWEAVE_WRITER_WRITE_WORKBOOK_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/column.h"
#include "common/write_error.h"
#include "pipeline/write_options.h"
#include "workbook/workbook_model.h"

namespace tabweave {

// Writes every sheet of `model` to `path`, in order, with the parts
// generated from it.  Returns nothing on success, or the WriteError of a
// limit violation, a file-system failure or an interrupt (kind Cancelled,
// from options.interrupt).  Each sheet's limits are checked in sheet order
// before anything else.  Internal faults (a compressor error, a broken
// invariant) are thrown as InternalFault and must be caught by the caller's
// containment boundary.  The sheets are streamed one after the other, each
// into its own entry, its chunks written to the file as they are
// compressed; an existing file at `path` is replaced only when the new one
// is complete (platform/output_file.h), so it survives every failure and
// every interrupt.
std::optional<WriteError> write_workbook(std::string_view path, const WorkbookModel& model,
                                         uint32_t level,
                                         const WriteOptions& options = WriteOptions());

}  // namespace tabweave

#endif
