#include "writer/write_workbook.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "writer/buffered_file_writer.h"
#include "writer/chunk_pipeline.h"
#include "writer/chunk_worker.h"
#include "writer/internal_fault.h"
#include "writer/package_parts.h"
#include "writer/sheet_framing.h"
#include "writer/sheet_limits.h"
#include "writer/workbook_parts.h"
#include "writer/zip_writer.h"
#include "xml/byte_buffer.h"
#include "xml/column_letters.h"

namespace tabweave {

namespace {

constexpr uint32_t MAX_LEVEL = 9;
// The parts before the worksheets: content types, package and workbook
// relationships, workbook, styles.
constexpr size_t DESCRIBING_PARTS = 5;

// One worksheet's compressed stream, built whole in memory.
JoinedStream compress_sheet(const SheetModel& sheet, const SheetShape& shape, uint64_t threads,
                            uint32_t level) {
  const ByteBuffer head = build_sheet_head(shape.column_count, shape.row_count, shape.header,
                                           *sheet.column_names, sheet.options);
  const ByteBuffer tail = build_sheet_tail(shape, sheet.options);
  std::vector<ChunkResult> pieces;
  if (shape.row_count == 0) {
    pieces.push_back(compress_single_piece(head.view(), tail.view(), level));
  } else {
    const ChunkPlan plan = plan_chunks(shape.row_count, threads);
    ChunkJob job;
    job.rows_per_chunk = plan.rows_per_chunk;
    job.total_rows = shape.row_count;
    job.chunk_count = plan.chunk_count;
    job.column_count = shape.column_count;
    job.sheet_head = head.view();
    job.sheet_tail = tail.view();
    job.header_rows = shape.header ? 1 : 0;
    job.columns = sheet.columns;
    job.level = level;
    pieces = run_chunks(job);
  }
  return join_chunks(std::move(pieces));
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

std::optional<WriteError> write_workbook(std::string_view path, std::string_view sheet_name,
                                         const std::vector<std::string>& column_names,
                                         const std::vector<Column>& columns, uint32_t level) {
  WorkbookModel model;
  SheetModel sheet;
  sheet.name = std::string(sheet_name);
  sheet.column_names = &column_names;
  sheet.columns = &columns;
  model.sheets.push_back(std::move(sheet));
  // Here the row limit counts a header row even when there are no header
  // texts.
  const SheetShape shape = shape_of(model.sheets[0]);
  if (std::optional<WriteError> error =
          sheet_size_error(shape.column_count, shape.row_count)) {
    return error;
  }
  return write_workbook(path, model, level);
}

std::optional<WriteError> write_workbook(std::string_view path, const WorkbookModel& model,
                                         uint32_t level) {
  std::vector<SheetShape> shapes;
  shapes.reserve(model.sheets.size());
  for (const SheetModel& sheet : model.sheets) {
    if (sheet.column_names == nullptr || sheet.columns == nullptr) {
      throw InternalFault("sheet without columns");
    }
    shapes.push_back(shape_of(sheet));
    const SheetShape& shape = shapes.back();
    if (std::optional<WriteError> error =
            sheet_size_error(shape.column_count, shape.row_count, shape.header ? 1 : 0)) {
      return error;
    }
  }

  const uint64_t threads = pool_thread_count();
  const uint32_t effective_level = std::min(level, MAX_LEVEL);

  // Every worksheet is compressed before the file is touched.
  std::vector<JoinedStream> streams;
  streams.reserve(model.sheets.size());
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    streams.push_back(compress_sheet(model.sheets[i], shapes[i], threads, effective_level));
  }

  std::vector<PackageEntry> entries;
  entries.reserve(DESCRIBING_PARTS + model.sheets.size());
  push_stored_entry(entries, "[Content_Types].xml", generate_content_types(model));
  ByteBuffer root_rels(ROOT_RELS_XML.size());
  root_rels.append(ROOT_RELS_XML);
  push_stored_entry(entries, "_rels/.rels", std::move(root_rels));
  push_stored_entry(entries, "xl/_rels/workbook.xml.rels", generate_workbook_rels(model));
  push_stored_entry(entries, "xl/workbook.xml", generate_workbook_xml(model));
  push_stored_entry(entries, "xl/styles.xml", generate_styles(model));
  for (size_t i = 0; i < streams.size(); ++i) {
    PackageEntry worksheet;
    worksheet.name = worksheet_entry_name(i);
    worksheet.data = std::move(streams[i].bytes);
    worksheet.uncompressed_size = streams[i].uncompressed_length;
    worksheet.crc32 = streams[i].crc32;
    worksheet.deflated = true;
    entries.push_back(std::move(worksheet));
  }

  std::variant<BufferedFileWriter, WriteError> created =
      BufferedFileWriter::create(path, FILE_BUFFER_CAPACITY);
  if (WriteError* error = std::get_if<WriteError>(&created)) return std::move(*error);
  BufferedFileWriter& file = std::get<BufferedFileWriter>(created);

  if (std::optional<WriteError> error = write_package(file, entries)) return error;
  if (std::optional<WriteError> error = file.flush()) return error;
  // A file whose close fails may not hold what was written: not a success.
  if (std::optional<WriteError> error = file.close()) return error;
  return std::nullopt;
}

}  // namespace tabweave
