// The text of one small part of an existing package: inflated, its CRC-32
// checked.  Only the parts that list sheets and styles are read; every
// other entry is copied without being decompressed.
#ifndef TABWEAVE_PACKAGE_READER_PART_READING_H
#define TABWEAVE_PACKAGE_READER_PART_READING_H

#include <cstdint>
#include <optional>
#include <string>

#include "package_reader/zip_directory.h"
#include "platform/input_file.h"

namespace tabweave {

// The largest part read into memory: far above any workbook part or style
// sheet a writer makes, far below what could exhaust memory.
inline constexpr uint64_t MAX_READ_PART = uint64_t{256} << 20;

struct PartText {
  std::string text;
  // Empty when read; otherwise why not (names the entry).  A system read
  // error is in `io`.
  std::string problem;
  std::optional<WriteError> io;
};

PartText read_part(const platform::InputFile& file, const ZipEntryInfo& entry);

}  // namespace tabweave

#endif
