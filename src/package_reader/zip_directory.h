// The entries of an existing ZIP archive as its central directory lists
// them, checked against the file: enough to copy each entry's compressed
// bytes unchanged and to read the few parts that must be rewritten.
#ifndef TABWEAVE_PACKAGE_READER_ZIP_DIRECTORY_H
#define TABWEAVE_PACKAGE_READER_ZIP_DIRECTORY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/write_error.h"
#include "platform/input_file.h"

namespace tabweave {

struct ZipEntryInfo {
  std::string name;  // as stored: the part name without its leading "/"
  uint16_t flags = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated; others are copied, never read
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  uint64_t data_offset = 0;  // the first byte of the compressed data
};

struct ZipDirectory {
  std::vector<ZipEntryInfo> entries;  // in the central directory's order
  // The entry named `name` (ZIP names compared as package part names:
  // ignoring ASCII case), or null.
  const ZipEntryInfo* find(std::string_view name) const;
};

// Why a file cannot be read as a ZIP package, for the caller's message.
enum class ZipProblem : uint8_t {
  None,
  NotZip,     // no end record: not a ZIP archive
  OleFile,    // an OLE compound file: encrypted workbook or legacy .xls
  Corrupt,    // records out of place, sizes past the end, duplicate names
  Encrypted,  // an entry is encrypted
};

struct ZipReadResult {
  ZipProblem problem = ZipProblem::None;
  std::string detail;                // what is wrong, naming the entry
  std::optional<WriteError> io;      // a read error of the system
};

// Reads and checks the central directory (ZIP64 records included) and
// every entry's local header.
ZipReadResult read_zip_directory(const platform::InputFile& file, ZipDirectory& out);

// ASCII case-insensitive equality, as part names compare.
bool same_part_name(std::string_view a, std::string_view b);

}  // namespace tabweave

#endif
