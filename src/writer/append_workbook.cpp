/*
 * Adds the model's sheets to an existing workbook by writing a whole new package, into which
 * copied entries go still compressed. prepare_append opens the old file, keeps it open and has
 * plan_append decide what becomes of its entries; write_appended carries out that plan and puts
 * the added sheets and parts at the end. In between, move_styles has to be run on the model's
 * columns, whose formats may get other indices in the merged style sheet. Both ends must be given
 * the same model.
 */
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
#include "writer/sheet_stream.h"
#include "zip/buffered_file_writer.h"
#include "zip/zip_writer.h"

namespace tabweave {

namespace {

constexpr uint32_t MAX_LEVEL = 9;
// Copied entries go through the file in pieces of this size.
constexpr size_t COPY_PIECE = size_t{1} << 20;
// The flags a copied entry keeps: DEFLATE options (bits 1-2) and UTF-8
// names (bit 11).  The data descriptor bit goes: the new local header holds
// the sizes.
constexpr uint16_t KEPT_FLAGS = 0x0806;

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

// Rewrites each column's format index from the model's style sheet to the merged one. Index 0, the
// plain format, is left alone. Run it once per column: a second pass would take a merged index for
// one of the model's.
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
  // The plan is looked up by model sheet index below, so one made for a different number of sheets
  // has to stop here.
  if (prepared.creates_new() || plan.positions.size() != model.sheets.size() ||
      plan.tables.size() != model.sheets.size()) {
    throw InternalFault("append written without its plan");
  }
  // Our sheets as the merged workbook shows them.
  std::vector<SheetModel> sheets = model.sheets;
  // The copied sheets still point at the caller's columns, so only their options are changed here
  // and the column styles must have been moved before. Shapes are kept at the same index as their
  // sheets.
  std::vector<SheetShape> shapes;
  for (size_t i = 0; i < sheets.size(); ++i) {
    sheets[i].options.selected = plan.selected[i];
    sheets[i].options.header_style = prepared.merged_style(sheets[i].options.header_style);
    // Our rules show our differential formats, now after the workbook's.
    for (ConditionalRule& rule : sheets[i].options.conditional_formats) {
      rule.format = plan.styles.merged_differential(rule.format);
    }
    // The plan's name replaces the requested one and is what the table part receives. A planned
    // table presupposes that the sheet's options hold one.
    if (plan.tables[i]) sheets[i].options.table->name = plan.tables[i]->name;
    shapes.push_back(shape_of(sheets[i]));
    const SheetShape& shape = shapes.back();
    // All sheets are measured before the new file is created, so one that is too large fails
    // without any entry written.
    if (std::optional<WriteError> error =
            sheet_size_error(shape.column_count, shape.row_count, shape.header ? 1 : 0)) {
      return error;
    }
  }
  const size_t threads = resolve_thread_count(options.threads);
  const uint32_t effective_level = std::min(level, MAX_LEVEL);

  // Declared before the writer and so destroyed after it: the scope still holds while an
  // unfinished file is dropped.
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
  std::vector<uint8_t> piece(COPY_PIECE);

  for (const PlannedEntry& step : plan.entries) {
    const ZipEntryInfo& old = plan.directory.entries[step.entry];
    switch (step.fate) {
      case EntryFate::Drop:
        break;
      case EntryFate::Rewrite: {
        std::vector<PackageEntry> part;
        push_stored_entry(part, old.name, text_buffer(step.text));
        if (std::optional<WriteError> error = package.add(part[0])) return error;
        break;
      }
      case EntryFate::ReplaceSheet: {
        // The sheet takes over the old entry's name, so references to that part by name stay
        // valid.
        const size_t i = step.model_sheet;
        if (std::optional<WriteError> error = stream_sheet(
                package, old.name, sheets[i], shapes[i], threads, effective_level, options)) {
          return error;
        }
        if (std::optional<WriteError> error = write_sheet_parts(
                package, old.name, sheets[i], shapes[i], plan.tables[i], effective_level)) {
          return error;
        }
        break;
      }
      case EntryFate::Copy: {
        // The data is carried over without inflating it, so the sizes, CRC and method of the old
        // directory still describe it.
        CentralRecord record;
        record.name = old.name;
        record.compressed_size = old.compressed_size;
        record.uncompressed_size = old.uncompressed_size;
        record.crc32 = old.crc32;
        record.method = old.method;
        // For example 0x080E becomes 0x0806: bit 3, the data descriptor, is cleared and the rest
        // stays.
        record.flags = static_cast<uint16_t>(old.flags & KEPT_FLAGS);
        if (std::optional<WriteError> error = package.begin_copied(record)) return error;
        uint64_t at = old.data_offset;
        uint64_t left = old.compressed_size;
        // With 2.5 MiB left this makes pieces of 1, 1 and 0.5 MiB; an empty entry makes none. The
        // interrupt is checked before each piece, so a large entry can be stopped midway.
        while (left > 0) {
          if (options.interrupt.requested()) return WriteError::cancelled();
          const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
          if (const int code = prepared.file_.read_at(at, piece.data(), n)) {
            // A negative code means the file ended before n bytes were read; a positive one is an
            // error of the system.
            if (code < 0) {
              return WriteError::message("the workbook being added to was cut short while "
                                         "it was read (entry '" + old.name + "')");
            }
            return WriteError::from_os_code(code);
          }
          if (std::optional<WriteError> error = package.append_copied(piece.data(), n)) {
            return error;
          }
          at += n;
          left -= n;
        }
        break;
      }
    }
  }
  // Added sheets take their part names from the plan, as names counted from the model could
  // already be in use in the workbook.
  for (const AddedSheet& added : plan.added_sheets) {
    const size_t i = added.model_sheet;
    if (std::optional<WriteError> error = stream_sheet(package, added.part, sheets[i], shapes[i],
                                                       threads, effective_level, options)) {
      return error;
    }
    if (std::optional<WriteError> error = write_sheet_parts(
            package, added.part, sheets[i], shapes[i], plan.tables[i], effective_level)) {
      return error;
    }
  }
  for (const AppendPlan::NewPart& part : plan.added_parts) {
    std::vector<PackageEntry> entry;
    push_stored_entry(entry, part.name, text_buffer(part.text));
    if (std::optional<WriteError> error = package.add(entry[0])) return error;
  }
  // Reached only when every entry was written; each earlier return since the writer was created
  // has left it unclosed.
  return finish_package(package, file, options, &prepared.file_);
}

}  // namespace tabweave
