// ZIP package writing: entries, central directory, ZIP64 where needed.
#ifndef TABWEAVE_ZIP_ZIP_WRITER_H
#define TABWEAVE_ZIP_ZIP_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "common/write_error.h"
#include "zip/buffered_file_writer.h"

namespace tabweave {

// An entry whose bytes are at hand before it is written: the parts that
// describe the workbook.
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
  // The host's file attributes; for archives made on Unix the high 16 bits
  // hold the file's mode.  0: none recorded, which unzip extracts as mode 0.
  uint32_t external_attributes = 0;
  // General purpose flags kept from a copied entry (UTF-8 name, DEFLATE
  // options); 0 for our own entries.
  uint16_t flags = 0;
};

// A regular file readable by everyone and writable by its owner (0644),
// as the external attributes of an archive made on Unix hold it: unzip
// gives the file that mode (less the umask).
inline constexpr uint32_t READABLE_FILE_ATTRIBUTES = uint32_t{0100644} << 16;

// Values above this do not fit a 32-bit field (0xFFFFFFFF marks "see the
// ZIP64 extra field") and switch to the ZIP64 forms.
inline constexpr uint64_t ZIP32_LIMIT = 0xFFFFFFFE;

// The records of the archive, appended to `out` byte for byte as they go to
// the file.  Exposed so that the ZIP64 rules can be checked with sizes and
// offsets far beyond what a test can write.
//
// Local header, name and (when a size or the offset is large) the 20-byte
// ZIP64 extra field.
// `force_zip64` adds the extra field even when nothing is large: for an
// entry whose header is written before its sizes are known (the sizes are
// then still written in the 32-bit fields when they fit).
void append_local_header(ByteBuffer& out, std::string_view name, uint64_t compressed_size,
                         uint64_t uncompressed_size, uint32_t crc32, uint16_t method,
                         uint64_t local_header_offset, bool force_zip64 = false,
                         uint16_t flags = 0);
// Central directory header, name and the ZIP64 extra field holding only
// the large values.
void append_central_header(ByteBuffer& out, const CentralRecord& record);
// The ZIP64 end record and locator when needed, then the end record.
void append_end_records(ByteBuffer& out, uint64_t entry_count, uint64_t directory_start,
                        uint64_t directory_size);

// Appends a stored entry owning `bytes`, with their CRC-32.
void push_stored_entry(std::vector<PackageEntry>& entries, std::string_view name,
                       ByteBuffer bytes);

// Writes an archive entry by entry through a BufferedFileWriter.  Entries
// whose data is at hand are written whole; a deflated entry (a worksheet)
// is streamed: its local header goes out first with placeholders, its data
// follows piece by piece as it is produced, and the header is completed
// afterwards by overwriting it in place, so the archive's bytes are those of
// a sequential write (no data descriptor).  Several streamed entries may
// follow one another.  An output that cannot be rewritten (a pipe) keeps a
// streamed entry's pieces in memory and writes them when the entry ends.
// After the first error nothing more may be written.
class PackageStream {
 public:
  // `external_attributes` go into every entry's central record (see
  // CentralRecord).
  explicit PackageStream(BufferedFileWriter& writer, uint32_t external_attributes = 0)
      : writer_(writer), external_attributes_(external_attributes) {}

  std::optional<WriteError> add(const PackageEntry& entry);

  // Starts a deflated entry.  `may_need_zip64`: whether its sizes could pass
  // ZIP32_LIMIT, decided before they are known, since it fixes the local
  // header's length.  An entry whose sizes then pass the limit without it is
  // an internal fault.
  std::optional<WriteError> begin_streamed(std::string_view name, bool may_need_zip64);
  std::optional<WriteError> append_streamed(const ByteBuffer& piece);
  std::optional<WriteError> end_streamed(uint64_t uncompressed_size, uint32_t crc32);

  // An entry taken from another archive: its compressed bytes, sizes and
  // checksum as they are, under a new local header (sizes in the header, no
  // data descriptor).  Exactly `record.compressed_size` bytes must follow
  // through append_copied before the next entry starts.
  std::optional<WriteError> begin_copied(const CentralRecord& record);
  std::optional<WriteError> append_copied(const uint8_t* data, size_t size);

  // The central directory and the end records; neither flushes nor closes.
  std::optional<WriteError> finish();

 private:
  std::optional<WriteError> write_entry_header(const CentralRecord& record, bool force_zip64);

  BufferedFileWriter& writer_;
  uint32_t external_attributes_;
  std::vector<CentralRecord> records_;
  ByteBuffer header_{128};
  uint64_t offset_ = 0;
  // The entry being streamed.
  bool streaming_ = false;
  bool streamed_zip64_ = false;
  CentralRecord streamed_;
  // Its pieces, where the output cannot be rewritten, and their total size.
  std::vector<ByteBuffer> held_;
  uint64_t held_size_ = 0;
  uint64_t copy_left_ = 0;  // bytes still owed to the copied entry
};

}  // namespace tabweave

#endif
