// ZIP package writing: entries, central directory, ZIP64 where needed.
#ifndef TABWEAVE_WRITER_ZIP_WRITER_H
#define TABWEAVE_WRITER_ZIP_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "writer/buffered_file_writer.h"
#include "writer/write_error.h"
#include "xml/byte_buffer.h"

namespace tabweave {

struct PackageEntry {
  std::string name;
  ByteBuffer data;  // the stored bytes, or the raw DEFLATE stream
  uint64_t uncompressed_size = 0;
  uint32_t crc32 = 0;
  bool deflated = false;
};

struct CentralRecord {
  std::string name;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint32_t crc32 = 0;
  uint16_t method = 0;
};

// Appends a stored entry owning `bytes`, with their CRC-32.
void push_stored_entry(std::vector<PackageEntry>& entries, std::string_view name,
                       ByteBuffer bytes);

// Writes the whole archive through `writer`; neither flushes nor closes.
std::optional<WriteError> write_package(BufferedFileWriter& writer,
                                        const std::vector<PackageEntry>& entries);

}  // namespace tabweave

#endif
