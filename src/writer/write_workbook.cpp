#include "writer/write_workbook.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "writer/buffered_file_writer.h"
#include "writer/chunk_pipeline.h"
#include "writer/chunk_worker.h"
#include "writer/package_parts.h"
#include "writer/sheet_framing.h"
#include "writer/sheet_limits.h"
#include "writer/zip_writer.h"
#include "xml/byte_buffer.h"
#include "xml/column_letters.h"

namespace tabweave {

namespace {

constexpr uint32_t MAX_LEVEL = 9;
constexpr size_t ENTRY_CAPACITY = 8;

ByteBuffer copy_bytes(std::string_view text) {
  ByteBuffer bytes(text.size());
  bytes.append(text);
  return bytes;
}

}  // namespace

std::optional<WriteError> write_workbook(std::string_view path, std::string_view sheet_name,
                                         const std::vector<std::string>& column_names,
                                         const std::vector<Column>& columns, uint32_t level) {
  const uint64_t column_count = std::max(column_names.size(), columns.size());
  uint64_t row_count = 0;
  for (const Column& column : columns) {
    if (column.count > 0) row_count = std::max(row_count, static_cast<uint64_t>(column.count));
  }
  const bool header = !column_names.empty();

  if (std::optional<WriteError> too_big = sheet_size_error(column_count, row_count)) {
    return too_big;
  }

  const ByteBuffer head = build_sheet_head(column_count, row_count, header, column_names);
  const uint64_t threads = pool_thread_count();
  const uint32_t effective_level = std::min(level, MAX_LEVEL);

  // The whole worksheet is compressed before the file is touched.
  std::vector<ChunkResult> pieces;
  if (row_count == 0) {
    pieces.push_back(compress_single_piece(head.view(), effective_level));
  } else {
    const ChunkPlan plan = plan_chunks(row_count, threads);
    ChunkJob job;
    job.rows_per_chunk = plan.rows_per_chunk;
    job.total_rows = row_count;
    job.chunk_count = plan.chunk_count;
    job.column_count = column_count;
    job.sheet_head = head.view();
    job.header_rows = header ? 1 : 0;
    job.columns = &columns;
    job.level = effective_level;
    pieces = run_chunks(job);
  }
  JoinedStream sheet = join_chunks(std::move(pieces));

  std::vector<PackageEntry> entries;
  entries.reserve(ENTRY_CAPACITY);
  push_stored_entry(entries, "[Content_Types].xml", copy_bytes(CONTENT_TYPES_XML));
  push_stored_entry(entries, "_rels/.rels", copy_bytes(ROOT_RELS_XML));
  push_stored_entry(entries, "xl/_rels/workbook.xml.rels", copy_bytes(WORKBOOK_RELS_XML));
  push_stored_entry(entries, "xl/workbook.xml", build_workbook_xml(sheet_name));
  push_stored_entry(entries, "xl/styles.xml", copy_bytes(STYLES_XML));
  PackageEntry worksheet;
  worksheet.name = "xl/worksheets/sheet1.xml";
  worksheet.data = std::move(sheet.bytes);
  worksheet.uncompressed_size = sheet.uncompressed_length;
  worksheet.crc32 = sheet.crc32;
  worksheet.deflated = true;
  entries.push_back(std::move(worksheet));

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
