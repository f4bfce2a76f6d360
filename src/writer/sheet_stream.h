// One worksheet compressed chunk by chunk and streamed into a package: the
// step every write of a sheet shares, whether the package is new or an
// existing workbook with sheets added.
#ifndef TABWEAVE_WRITER_SHEET_STREAM_H
#define TABWEAVE_WRITER_SHEET_STREAM_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/write_error.h"
#include "pipeline/write_options.h"
#include "platform/input_file.h"
#include "workbook/workbook_model.h"
#include "zip/buffered_file_writer.h"
#include "zip/zip_writer.h"

namespace tabweave {

// Compresses `sheet` on `threads` workers and streams the chunks into
// `package` as the entry `entry_name`, in order, as soon as each is done.
std::optional<WriteError> stream_sheet(PackageStream& package, std::string_view entry_name,
                                       const SheetModel& sheet, const SheetShape& shape,
                                       size_t threads, uint32_t level,
                                       const WriteOptions& options);

// The sheet's relationships part (the external targets of its links, then
// its table, named by `table_target` from the worksheet, if any) as the
// entry `entry_name`, one deflated piece; nothing when it has neither.
std::optional<WriteError> write_sheet_rels(PackageStream& package, std::string_view entry_name,
                                           const SheetModel& sheet, uint32_t level,
                                           std::string_view table_target = std::string_view());

// A small part (relationships, a table) as the entry `entry_name`, one
// deflated piece.
std::optional<WriteError> write_small_part(PackageStream& package, std::string_view entry_name,
                                           const ByteBuffer& part, uint32_t level);

// Ends the package: its central directory, then the file flushed and
// finished, `options.before_replace` asked, `source` (the file copied
// from, if any) closed, and the file closed, which renames it over the
// destination.  A file whose close fails may not hold what was written:
// that is an error, not a success.  Until the rename every failure leaves
// the destination as it was.
std::optional<WriteError> finish_package(PackageStream& package, BufferedFileWriter& file,
                                         const WriteOptions& options,
                                         platform::InputFile* source = nullptr);

}  // namespace tabweave

#endif
