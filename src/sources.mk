# The one list of native sources.  Included by src/Makevars (R's build) and
# parsed by CMakeLists.txt (the R-free core, its tests and benchmarks).
# Paths are relative to src/.  Keep one variable per folder.

# One file per concept and platform; each `_posix`/`_windows` file compiles
# to nothing elsewhere (guarded by _WIN32), so every build lists them all.
# huge_pages.cpp (the allocator policy over memory.h), file_sync.cpp (the
# background sync), output_file.cpp and temporary_name.cpp (what the
# destination file does the same everywhere) are portable.
PLATFORM_SOURCES = platform/huge_pages.cpp platform/os_error_posix.cpp platform/os_error_windows.cpp platform/memory_posix.cpp platform/memory_windows.cpp platform/wide_path_windows.cpp platform/threads_posix.cpp platform/threads_windows.cpp platform/file_sync.cpp platform/file_sync_posix.cpp platform/file_sync_windows.cpp platform/output_file.cpp platform/temporary_name.cpp platform/input_file.cpp platform/input_file_posix.cpp platform/input_file_windows.cpp platform/output_file_posix.cpp platform/output_file_windows.cpp platform/write_signals_posix.cpp platform/write_signals_windows.cpp

# Types every layer above the platform shares: ByteBuffer, the input
# Column, the text fed chunk by chunk and its copy arena, the error a write reports and the internal fault.
COMMON_SOURCES = common/byte_buffer.cpp common/column.cpp common/copy_arena.cpp common/write_error.cpp

# Cell serialisation: escaping, number text, column letters, cell encoding.
XML_SOURCES = xml/column_letters.cpp xml/utf8_validation.cpp xml/text_escape.cpp xml/shortest_decimal.cpp xml/number_text.cpp xml/cell_encoding.cpp

# The ZIP container: CRC-32, the buffered output file, the ZIP writer.
ZIP_SOURCES = zip/crc32.cpp zip/crc32_fold.cpp zip/crc32_table.cpp zip/buffered_file_writer.cpp zip/zip_writer.cpp

# DEFLATE: the compressor and its zlib and ISA-L engines.
DEFLATE_SOURCES = deflate/compressor.cpp deflate/compressor_zlib.cpp deflate/compressor_isal.cpp

# Reading an existing package: its ZIP directory, the parts it lists
# (inflated), their XML, the relationships and the workbook's sheet list.
READER_SOURCES = package_reader/zip_directory.cpp package_reader/part_reading.cpp package_reader/xml_scanner.cpp package_reader/relationships.cpp package_reader/workbook_listing.cpp

# The workbook's parts: model, package parts, styles, sheet framing, views,
# autofilter, column widths, sheet limits, hyperlinks, conditional formats, tables.
WORKBOOK_SOURCES = workbook/package_parts.cpp workbook/style_registry.cpp workbook/workbook_parts.cpp workbook/sheet_framing.cpp workbook/sheet_limits.cpp workbook/sheet_views.cpp workbook/auto_filter.cpp workbook/column_widths.cpp workbook/double_extremes.cpp workbook/hyperlinks.cpp workbook/conditional_formats.cpp workbook/excel_table.cpp

# Adding sheets to an existing package: the plan of every entry's fate,
# the merged style sheet, sheet names compared ignoring case.
EDIT_SOURCES = package_edit/append_plan.cpp package_edit/style_merge.cpp package_edit/sheet_name_folding.cpp

# The chunk pipeline on the thread pool, the chunk worker and the slots
# fed text is described into.
PIPELINE_SOURCES = pipeline/fed_text_slots.cpp pipeline/kept_outputs.cpp pipeline/chunk_worker.cpp pipeline/chunk_pipeline.cpp pipeline/thread_pool.cpp

# The write driver.
WRITER_SOURCES = writer/write_workbook.cpp writer/append_workbook.cpp

# The R boundary, the only code that includes R's headers.
LIB_SOURCES = lib/registration.cpp lib/xlsx_entry.cpp lib/workbook_entry.cpp lib/write_request.cpp lib/column_reading.cpp lib/text_reading.cpp lib/fed_strings.cpp lib/call_boundary.cpp

CORE_SOURCES = $(PLATFORM_SOURCES) $(COMMON_SOURCES) $(XML_SOURCES) $(ZIP_SOURCES) $(DEFLATE_SOURCES) $(READER_SOURCES) $(WORKBOOK_SOURCES) $(EDIT_SOURCES) $(PIPELINE_SOURCES) $(WRITER_SOURCES)
