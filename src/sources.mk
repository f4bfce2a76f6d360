# The one list of native sources.  Included by src/Makevars (R's build) and
# parsed by CMakeLists.txt (the R-free core, its tests and benchmarks).
# Paths are relative to src/.  Keep one variable per folder.

# One file per concept and platform; each `_posix`/`_windows` file compiles
# to nothing elsewhere (guarded by _WIN32), so every build lists them all.
# huge_pages.cpp (the allocator policy over memory.h), output_file.cpp and
# temporary_name.cpp (what the destination file does the same everywhere)
# are portable.
PLATFORM_SOURCES = platform/huge_pages.cpp platform/os_error_posix.cpp platform/os_error_windows.cpp platform/memory_posix.cpp platform/memory_windows.cpp platform/wide_path_windows.cpp platform/threads_posix.cpp platform/threads_windows.cpp platform/output_file.cpp platform/temporary_name.cpp platform/output_file_posix.cpp platform/output_file_windows.cpp platform/write_signals_posix.cpp platform/write_signals_windows.cpp

# Types the serialiser and the writer share: ByteBuffer and the input Column.
COMMON_SOURCES = common/byte_buffer.cpp common/column.cpp

XML_SOURCES = xml/column_letters.cpp xml/text_escape.cpp xml/shortest_decimal.cpp xml/number_text.cpp xml/cell_encoding.cpp

WRITER_SOURCES = writer/crc32.cpp writer/crc32_fold.cpp writer/crc32_table.cpp writer/write_error.cpp writer/compressor.cpp writer/compressor_zlib.cpp writer/compressor_isal.cpp writer/package_parts.cpp writer/style_registry.cpp writer/workbook_parts.cpp writer/sheet_framing.cpp writer/sheet_limits.cpp writer/sheet_views.cpp writer/auto_filter.cpp writer/column_widths.cpp writer/chunk_worker.cpp writer/chunk_pipeline.cpp writer/thread_pool.cpp writer/buffered_file_writer.cpp writer/zip_writer.cpp writer/write_workbook.cpp

LIB_SOURCES = lib/init.cpp lib/unwind_protect.cpp lib/entry_boundary.cpp lib/run_write_call.cpp lib/column_reader.cpp lib/convert_and_write.cpp lib/write_workbook_entry.cpp lib/last_error.cpp lib/utf8.cpp lib/abort_hook.cpp lib/interrupt_poll.cpp

CORE_SOURCES = $(PLATFORM_SOURCES) $(COMMON_SOURCES) $(XML_SOURCES) $(WRITER_SOURCES)
