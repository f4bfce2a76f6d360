#include "writer/append_workbook.h"

#include <algorithm>
#include <utility>

#include "common/internal_fault.h"
#include "pipeline/thread_pool.h"
#include "platform/os_error.h"
#include "package_reader/relationships.h"
#include "platform/write_signals.h"
#include "workbook/excel_table.h"
#include "workbook/sheet_limits.h"
#include "workbook/workbook_parts.h"
#include "writer/entry_copier.h"
#include "writer/sheet_stream.h"
#include "zip/buffered_file_writer.h"
#include "zip/zip_writer.h"

namespace tabweave {

namespace {

constexpr uint32_t MAX_LEVEL = 9;

ByteBuffer text_buffer(const std::string& text) {
  ByteBuffer out(text.size());
  out.append(text);
  return out;
}

// What follows one of our sheets: its relationships part and its table.
std::optional<WriteError> write_sheet_parts(PackageStream& package, std::string_view sheet_part,
                                            const SheetModel& sheet, const SheetShape& shape,
                                            const std::optional<PlannedTable>& table,
                                            uint32_t level) {
  if (std::optional<WriteError> error =
          write_sheet_rels(package, relationships_part_of(sheet_part), sheet, level,
                           table ? std::string_view(table->target) : std::string_view())) {
    return error;
  }
  if (!table) return std::nullopt;
  return write_small_part(package, table->part, build_table_part(sheet, shape, table->id),
                          level);
}

}  // namespace

void PreparedAppend::move_styles(std::vector<Column>& columns) const {
  for (Column& column : columns) {
    if (column.style != 0) column.set_style(merged_style(column.style));
  }
}

std::variant<PreparedAppend, WriteError> prepare_append(std::string_view path,
                                                        const WorkbookModel& model) {
  PreparedAppend prepared;
  const int code = prepared.file_.open(path);
  if (code != 0) {
    if (platform::classify_os_error(code) == platform::OsErrorClass::NotFound) return prepared;
    return WriteError::from_os_code(code);
  }
  if (!prepared.file_.regular()) {
    return WriteError::message("cannot add sheets to it: it is a folder, a pipe or a device, "
                               "not a workbook file");
  }
  const ByteBuffer our_styles = generate_styles(model);
  if (std::optional<AppendRefusal> refused =
          plan_append(prepared.file_, model, std::string(our_styles.view()), prepared.plan_)) {
    if (refused->io) return std::move(*refused->io);
    return WriteError::message("cannot add sheets to it: " + refused->problem);
  }
  return prepared;
}

std::optional<WriteError> write_appended(std::string_view path, PreparedAppend& prepared,
                                         const WorkbookModel& model, uint32_t level,
                                         const WriteOptions& options) {
  const AppendPlan& plan = prepared.plan_;
  if (prepared.creates_new() || plan.positions.size() != model.sheets.size() ||
      plan.tables.size() != model.sheets.size()) {
    throw InternalFault("append written without its plan");
  }
  // Our sheets as the merged workbook shows them.
  std::vector<SheetModel> sheets = model.sheets;
  std::vector<SheetShape> shapes;
  for (size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].options.selected = plan.selected[i];
    sheets[i].options.header_style = prepared.merged_style(sheets[i].options.header_style);
    // Our rules show our differential formats, now after the workbook's.
    for (ConditionalRule& rule : sheets[i].options.conditional_formats) {
      rule.format = plan.styles.merged_differential(rule.format);
    }
    if (plan.tables[i]) sheets[i].options.table->name = plan.tables[i]->name;
    shapes.push_back(shape_of(sheets[i]));
    const SheetShape& shape = shapes.back();
    if (std::optional<WriteError> error =
            sheet_size_error(shape.column_count, shape.row_count, shape.header ? 1 : 0)) {
      return error;
    }
  }
  const size_t threads = resolve_thread_count(options.threads);
  const uint32_t effective_level = std::min(level, MAX_LEVEL);

  const platform::WriteSignalScope signals;
  std::variant<BufferedFileWriter, WriteError> created =
      BufferedFileWriter::create(path, FILE_BUFFER_CAPACITY,
                                 platform::DestinationUse::ReplacementOnly);
  if (WriteError* error = std::get_if<WriteError>(&created)) return std::move(*error);
  // From here on, leaving without close() drops the new file and keeps the
  // old one.
  BufferedFileWriter& file = std::get<BufferedFileWriter>(created);
  file.set_interrupt(options.interrupt.poll, options.interrupt.context, INTERRUPT_POLL_MS);
  PackageStream package(file, options.readable_entries ? READABLE_FILE_ATTRIBUTES : 0);

  // The entries before the first sheet made anew are copied on a thread of
  // their own while that sheet's first chunks are made (entry_copier.h).
  const auto first_sheet = std::find_if(plan.entries.begin(), plan.entries.end(),
                                        [](const PlannedEntry& step) {
                                          return step.fate == EntryFate::ReplaceSheet;
                                        });
  const size_t leading = static_cast<size_t>(first_sheet - plan.entries.begin());
  EntryCopier copier(package, prepared.file_, plan, leading);
  copier.start();
  const BeforeFirstByte copied = [&] { return copier.finish(options.interrupt); };

  std::vector<uint8_t> piece;
  for (size_t s = leading; s < plan.entries.size(); ++s) {
    const PlannedEntry& step = plan.entries[s];
    if (step.fate != EntryFate::ReplaceSheet) {
      if (std::optional<WriteError> error = copied()) return error;
      if (std::optional<WriteError> error = carry_entries(
              package, prepared.file_, plan, s, s + 1, piece, options.interrupt)) {
        return error;
      }
      continue;
    }
    const ZipEntryInfo& old = plan.directory.entries[step.entry];
    const size_t i = step.model_sheet;
    if (std::optional<WriteError> error = stream_sheet(package, old.name, sheets[i], shapes[i],
                                                       threads, effective_level, options, copied)) {
      return error;
    }
    if (std::optional<WriteError> error = write_sheet_parts(
            package, old.name, sheets[i], shapes[i], plan.tables[i], effective_level)) {
      return error;
    }
  }
  for (const AddedSheet& added : plan.added_sheets) {
    const size_t i = added.model_sheet;
    if (std::optional<WriteError> error =
            stream_sheet(package, added.part, sheets[i], shapes[i], threads, effective_level,
                         options, copied)) {
      return error;
    }
    if (std::optional<WriteError> error = write_sheet_parts(
            package, added.part, sheets[i], shapes[i], plan.tables[i], effective_level)) {
      return error;
    }
  }
  if (std::optional<WriteError> error = copied()) return error;
  for (const AppendPlan::NewPart& part : plan.added_parts) {
    std::vector<PackageEntry> entry;
    push_stored_entry(entry, part.name, text_buffer(part.text));
    if (std::optional<WriteError> error = package.add(entry[0])) return error;
  }
  return finish_package(package, file, options, &prepared.file_);
}

}  // namespace tabweave
