#include "writer/write_workbook.h"

#include "writer/sheet_stream.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "common/byte_buffer.h"
#include "common/internal_fault.h"
#include "deflate/compressor.h"
#include "pipeline/chunk_pipeline.h"
#include "pipeline/chunk_worker.h"
#include "pipeline/thread_pool.h"
#include "platform/write_signals.h"
#include "workbook/excel_table.h"
#include "workbook/package_parts.h"
#include "workbook/sheet_framing.h"
#include "workbook/sheet_limits.h"
#include "workbook/workbook_parts.h"
#include "xml/cell_encoding.h"
#include "xml/column_letters.h"
#include "zip/buffered_file_writer.h"
#include "zip/crc32.h"
#include "zip/zip_writer.h"

namespace tabweave {

namespace {

// The parts before the worksheets: content types, package and workbook
// relationships, workbook, styles.
constexpr size_t DESCRIBING_PARTS = 5;

// DEFLATE's worst case for n bytes of text in `pieces` independently
// flushed pieces: stored blocks cost 5 bytes per 65,535, a literal coded
// with a fixed table 9 bits; a quarter on top covers any encoder, and every
// piece gets room for its block headers and flush.
uint64_t deflate_bound(uint64_t n, uint64_t pieces) { return n + n / 4 + 1024 * (pieces + 1); }

}  // namespace

std::optional<WriteError> stream_sheet(PackageStream& package, std::string_view entry_name,
                                       const SheetModel& sheet, const SheetShape& shape,
                                       size_t threads, uint32_t level,
                                       const WriteOptions& options) {
  const ByteBuffer head = build_sheet_head(shape.column_count, shape.row_count, shape.header,
                                           *sheet.column_names, sheet.options);
  const ByteBuffer tail = build_sheet_tail(shape, sheet.options, sheet.columns);
  // Planned before any byte of the entry: the local header's form depends
  // on the bound of the sheet's sizes.
  const uint64_t rows_bound = rows_text_bound(*sheet.columns, shape.row_count);
  const ChunkPlan plan = plan_chunks(shape.row_count, rows_bound, options.chunk_bound_target);
  const uint64_t sheet_bound = head.size() + rows_bound + tail.size();
  const bool may_need_zip64 = sheet_bound > ZIP32_LIMIT ||
                              deflate_bound(sheet_bound, plan.chunk_count) > ZIP32_LIMIT;
  if (std::optional<WriteError> error = package.begin_streamed(entry_name, may_need_zip64)) {
    return error;
  }
  StreamTotals totals;
  auto consume = [&](ChunkResult&& piece) {
    totals.add(piece);
    return package.append_streamed(piece.compressed);
  };
  if (shape.row_count == 0) {
    if (std::optional<WriteError> error = consume(compress_single_piece(head.view(), tail.view(), level))) {
      return error;
    }
  } else {
    ChunkJob job;
    job.rows_per_chunk = plan.rows_per_chunk;
    job.total_rows = shape.row_count;
    job.chunk_count = plan.chunk_count;
    job.column_count = shape.column_count;
    job.sheet_head = head.view();
    job.sheet_tail = tail.view();
    job.header_rows = shape.header ? 1 : 0;
    job.columns = sheet.columns;
    job.rows_bound = rows_bound;
    job.text_feed = sheet.text_feed;
    job.level = level;
    ChunkRunSettings settings;
    settings.threads = threads;
    settings.interrupt = options.interrupt;
    if (std::optional<WriteError> error = run_chunks_in_order(job, settings, consume)) {
      return error;
    }
  }
  return package.end_streamed(totals.uncompressed_length, totals.crc32);
}

std::optional<WriteError> write_small_part(PackageStream& package, std::string_view entry_name,
                                           const ByteBuffer& part, uint32_t level) {
  // Far below 4 GiB: at most 65,530 link targets of bounded length,
  // or a table's names.
  if (std::optional<WriteError> error = package.begin_streamed(entry_name, false)) return error;
  const ChunkResult piece = compress_single_piece(part.view(), std::string_view(), level);
  if (std::optional<WriteError> error = package.append_streamed(piece.compressed)) return error;
  return package.end_streamed(piece.xml_len, piece.crc.value);
}

std::optional<WriteError> write_sheet_rels(PackageStream& package, std::string_view entry_name,
                                           const SheetModel& sheet, uint32_t level,
                                           std::string_view table_target) {
  const ByteBuffer rels = generate_sheet_rels_to_table(sheet, table_target);
  if (rels.size() == 0) return std::nullopt;
  return write_small_part(package, entry_name, rels, level);
}

namespace {

// A FedText column's cells come from the sheet's feed: one for each slot.
void check_text_feed(const SheetModel& sheet) {
  for (const Column& column : *sheet.columns) {
    if (column.kind != ColumnKind::FedText) continue;
    if (sheet.text_feed == nullptr || column.text_slot >= sheet.text_feed->column_count()) {
      throw InternalFault("fed text column without its feed");
    }
  }
}

// What follows a worksheet: its relationships part, when its links have
// external targets or it has a table, and its table part.  `tables` counts
// the workbook's tables so far.
std::optional<WriteError> write_sheet_parts(PackageStream& package, size_t index,
                                            const SheetModel& sheet, const SheetShape& shape,
                                            uint32_t level, uint32_t& tables) {
  const uint32_t table_number = has_table(sheet, shape) ? ++tables : 0;
  const ByteBuffer rels = generate_sheet_rels(sheet, table_number);
  if (rels.size() != 0) {
    if (std::optional<WriteError> error =
            write_small_part(package, worksheet_rels_entry_name(index), rels, level)) {
      return error;
    }
  }
  if (table_number == 0) return std::nullopt;
  return write_small_part(package, table_entry_name(table_number),
                          build_table_part(sheet, shape, table_number), level);
}

}  // namespace

SheetShape shape_of(const SheetModel& sheet) {
  const std::vector<std::string>& names = *sheet.column_names;
  const std::vector<Column>& columns = *sheet.columns;
  SheetShape shape;
  shape.column_count = std::max(names.size(), columns.size());
  for (const Column& column : columns) {
    if (column.count > 0) {
      shape.row_count = std::max(shape.row_count, static_cast<uint64_t>(column.count));
    }
  }
  shape.header = !names.empty();
  return shape;
}

std::optional<WriteError> write_workbook(std::string_view path, const WorkbookModel& model,
                                         uint32_t level, const WriteOptions& options) {
  std::vector<SheetShape> shapes;
  shapes.reserve(model.sheets.size());
  for (const SheetModel& sheet : model.sheets) {
    if (sheet.column_names == nullptr || sheet.columns == nullptr) {
      throw InternalFault("sheet without columns");
    }
    check_text_feed(sheet);
    shapes.push_back(shape_of(sheet));
    const SheetShape& shape = shapes.back();
    if (std::optional<WriteError> error =
            sheet_size_error(shape.column_count, shape.row_count, shape.header)) {
      return error;
    }
  }

  const size_t threads = resolve_thread_count(options.threads);
  const uint32_t effective_level = std::min(level, MAX_LEVEL);

  std::vector<PackageEntry> parts;
  parts.reserve(DESCRIBING_PARTS);
  push_stored_entry(parts, "[Content_Types].xml", generate_content_types(model));
  ByteBuffer root_rels(ROOT_RELS_XML.size());
  root_rels.append(ROOT_RELS_XML);
  push_stored_entry(parts, "_rels/.rels", std::move(root_rels));
  push_stored_entry(parts, "xl/_rels/workbook.xml.rels", generate_workbook_rels(model));
  push_stored_entry(parts, "xl/workbook.xml", generate_workbook_xml(model));
  push_stored_entry(parts, "xl/styles.xml", generate_styles(model));

  // SIGPIPE and SIGXFSZ stay away from the host while the file is written;
  // the failing write reports EPIPE or EFBIG instead.
  const platform::WriteSignalScope signals;
  std::variant<BufferedFileWriter, WriteError> created =
      BufferedFileWriter::create(path, FILE_BUFFER_CAPACITY);
  if (WriteError* error = std::get_if<WriteError>(&created)) return std::move(*error);
  // From here on, leaving without close() drops the new file and keeps the
  // old one.
  BufferedFileWriter& file = std::get<BufferedFileWriter>(created);
  // A pipe whose reader stalls must not hold the caller past an interrupt.
  file.set_interrupt(options.interrupt.poll, options.interrupt.context, INTERRUPT_POLL_MS);

  PackageStream package(file, options.readable_entries ? READABLE_FILE_ATTRIBUTES : 0);
  for (const PackageEntry& part : parts) {
    if (std::optional<WriteError> error = package.add(part)) return error;
  }
  // The sheets in order, each streamed while it is compressed.
  uint32_t tables = 0;
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    if (std::optional<WriteError> error =
            stream_sheet(package, worksheet_entry_name(i), model.sheets[i], shapes[i], threads,
                         effective_level, options)) {
      return error;
    }
    if (std::optional<WriteError> error =
            write_sheet_parts(package, i, model.sheets[i], shapes[i], effective_level, tables)) {
      return error;
    }
  }
  return finish_package(package, file, options);
}

std::optional<WriteError> finish_package(PackageStream& package, BufferedFileWriter& file,
                                         const WriteOptions& options,
                                         platform::InputFile* source) {
  if (std::optional<WriteError> error = package.finish()) return error;
  if (std::optional<WriteError> error = file.flush()) return error;
  // A file whose close fails may not hold what was written: not a success.
  if (std::optional<WriteError> error = file.finish()) return error;
  if (!options.before_replace.proceed()) return WriteError::cancelled();
  // Windows keeps the name of a file that is open: the old one must be
  // closed before the new one can replace it.
  if (source != nullptr) source->close();
  // The point of no return: nothing after the rename can fail the call.
  if (std::optional<WriteError> error = file.close()) return error;
  return std::nullopt;
}

}  // namespace tabweave
