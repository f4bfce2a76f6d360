/*
 * Serialises ZIP records into byte buffers and writes a package entry by entry through a buffered
 * writer. The free functions build headers and end records from plain values and switch to ZIP64
 * forms where a number is too big; PackageStream decides when those bytes go out. Its running
 * offset supplies the position recorded for an entry, and the records it gathers become the
 * central directory in finish(), which comes last. An entry is added whole, streamed, or copied in
 * pieces, and starting one inside another throws InternalFault.
 */
#include "zip/zip_writer.h"

#include <utility>

#include "common/internal_fault.h"
#include "zip/crc32.h"
#include "zip/zip_format.h"

namespace tabweave {

namespace {

using namespace zip_format;

constexpr uint16_t VERSION_CLASSIC = 20;
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint16_t VERSION_MADE_BY = 0x0314;  // UNIX, 2.0
constexpr uint16_t DOS_TIME = 0;
constexpr uint16_t DOS_DATE = 0x0021;  // 1980-01-01: archives do not depend on the clock
// Two bytes of ID, two of length and two 8-byte sizes: 2 + 2 + 16.
constexpr uint16_t LOCAL_ZIP64_EXTRA_LEN = 20;
// 65535 is the marker in a 16-bit count field, so 65534 is the highest count the classic end
// record can state itself.
constexpr uint64_t MAX_CLASSIC_ENTRIES = 0xFFFE;

// Splitting by shifts gives little-endian output whatever the byte order of the host.
void put16(ByteBuffer& out, uint16_t v) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  out.append(bytes, sizeof bytes);
}

void put32(ByteBuffer& out, uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  out.append(bytes, sizeof bytes);
}

void put64(ByteBuffer& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// The marker value itself counts as large: 0xFFFFFFFE is still written plainly, 0xFFFFFFFF is not,
// since a reader would take it for a reference to the extra field.
bool large(uint64_t v) { return v > ZIP32_LIMIT; }

uint32_t field32(uint64_t v) { return large(v) ? MARKER32 : static_cast<uint32_t>(v); }

uint16_t name_length(std::string_view name) {
  if (name.size() > 0xFFFF) throw InternalFault("ZIP entry name too long");
  return static_cast<uint16_t>(name.size());
}

}  // namespace

// The length depends only on the name and on whether the ZIP64 field is present: a 10-byte name
// gives 40 or 60 bytes. end_streamed relies on this when it overwrites a placeholder header.
void append_local_header(ByteBuffer& out, std::string_view name, uint64_t compressed_size,
                         uint64_t uncompressed_size, uint32_t crc32, uint16_t method,
                         uint64_t local_header_offset, bool force_zip64, uint16_t flags) {
  // A large offset has no field in the local header, yet it still selects the ZIP64 form, so
  // begin_streamed has to take it into account too.
  const bool zip64 = force_zip64 || large(compressed_size) || large(uncompressed_size) ||
                     large(local_header_offset);
  out.ensure_free(LOCAL_HEADER_LEN + name.size() + LOCAL_ZIP64_EXTRA_LEN);
  put32(out, LOCAL_HEADER_SIGNATURE);
  put16(out, zip64 ? VERSION_ZIP64 : VERSION_CLASSIC);
  put16(out, flags);
  put16(out, method);
  put16(out, DOS_TIME);
  put16(out, DOS_DATE);
  put32(out, crc32);
  put32(out, field32(compressed_size));
  put32(out, field32(uncompressed_size));
  put16(out, name_length(name));
  put16(out, zip64 ? LOCAL_ZIP64_EXTRA_LEN : 0);
  out.append(name);
  if (zip64) {
    // The local form always carries both sizes, even when only the offset
    // is large.
    put16(out, ZIP64_EXTRA_ID);
    // The length of the data after the ID and this field. The two sizes then follow with the
    // uncompressed one first, the reverse of their order in the 32-bit fields above.
    put16(out, 16);
    put64(out, uncompressed_size);
    put64(out, compressed_size);
  }
}

void append_central_header(ByteBuffer& out, const CentralRecord& record) {
  const bool big_uncompressed = large(record.uncompressed_size);
  const bool big_compressed = large(record.compressed_size);
  const bool big_offset = large(record.local_header_offset);
  // Adds the three conditions as 0 or 1. If only the offset is large, the count is 1, the extra
  // field takes 4 + 8 = 12 bytes and its own length field says 8.
  const uint16_t large_count = static_cast<uint16_t>(big_uncompressed + big_compressed + big_offset);
  const uint16_t extra_len = large_count > 0 ? static_cast<uint16_t>(4 + 8 * large_count) : 0;

  out.ensure_free(CENTRAL_HEADER_LEN + record.name.size() + extra_len);
  put32(out, CENTRAL_HEADER_SIGNATURE);
  put16(out, VERSION_MADE_BY);
  put16(out, large_count > 0 ? VERSION_ZIP64 : VERSION_CLASSIC);
  put16(out, record.flags);
  put16(out, record.method);
  put16(out, DOS_TIME);
  put16(out, DOS_DATE);
  put32(out, record.crc32);
  put32(out, field32(record.compressed_size));
  put32(out, field32(record.uncompressed_size));
  put16(out, name_length(record.name));
  put16(out, extra_len);
  put16(out, 0);  // comment length
  put16(out, 0);  // disk number start
  put16(out, 0);  // internal attributes
  put32(out, record.external_attributes);
  put32(out, field32(record.local_header_offset));
  out.append(record.name);
  if (large_count > 0) {
    put16(out, ZIP64_EXTRA_ID);
    put16(out, static_cast<uint16_t>(8 * large_count));
    // The values carry no labels: a reader matches them by this fixed order to the 32-bit fields
    // that hold the marker. These conditions must therefore agree with what field32 wrote above.
    if (big_uncompressed) put64(out, record.uncompressed_size);
    if (big_compressed) put64(out, record.compressed_size);
    if (big_offset) put64(out, record.local_header_offset);
  }
}

// Expects the output to be placed directly after the central directory, because the locator's
// offset is computed from the directory's start and size.
void append_end_records(ByteBuffer& out, uint64_t entry_count, uint64_t directory_start,
                        uint64_t directory_size) {
  const bool big_count = entry_count > MAX_CLASSIC_ENTRIES;
  const bool big_start = large(directory_start);
  const bool big_size = large(directory_size);
  // One value out of range is enough to add the ZIP64 record, which then states all of them in
  // full. In the classic record below, only the fields that overflow get a marker.
  if (big_count || big_start || big_size) {
    const uint64_t directory_end = directory_start + directory_size;
    put32(out, ZIP64_END_SIGNATURE);
    put64(out, ZIP64_END_LEN - 12);  // the record less its signature and this size field
    put16(out, VERSION_ZIP64);
    put16(out, VERSION_ZIP64);
    put32(out, 0);  // this disk
    put32(out, 0);  // disk with the central directory
    put64(out, entry_count);
    put64(out, entry_count);
    put64(out, directory_size);
    put64(out, directory_start);

    put32(out, ZIP64_LOCATOR_SIGNATURE);
    put32(out, 0);  // disk with the ZIP64 end record
    // The ZIP64 end record starts where the directory ends, so this is its offset.
    put64(out, directory_end);
    put32(out, 1);  // total disks
  }
  const uint16_t count16 = big_count ? MARKER16 : static_cast<uint16_t>(entry_count);
  put32(out, END_SIGNATURE);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk with the central directory
  put16(out, count16);
  put16(out, count16);
  put32(out, big_size ? MARKER32 : static_cast<uint32_t>(directory_size));
  put32(out, big_start ? MARKER32 : static_cast<uint32_t>(directory_start));
  put16(out, 0);  // comment length
}

void push_stored_entry(std::vector<PackageEntry>& entries, std::string_view name,
                       ByteBuffer bytes) {
  Crc32Hasher hasher = Crc32Hasher::create();
  hasher.update(bytes.data(), bytes.size());
  PackageEntry entry;
  entry.name = std::string(name);
  // The size and the checksum are taken before the buffer is moved into the entry.
  entry.uncompressed_size = bytes.size();
  entry.crc32 = hasher.finish();
  entry.data = std::move(bytes);
  entry.deflated = false;
  entries.push_back(std::move(entry));
}

std::optional<WriteError> PackageStream::write_entry_header(const CentralRecord& record,
                                                            bool force_zip64) {
  // The appending functions add to what is there, so the buffer is emptied first. It keeps the
  // header after the write, and callers advance offset_ by its size.
  header_.clear();
  append_local_header(header_, record.name, record.compressed_size, record.uncompressed_size,
                      record.crc32, record.method, record.local_header_offset, force_zip64,
                      record.flags);
  return writer_.write_all(header_.data(), header_.size());
}

std::optional<WriteError> PackageStream::add(const PackageEntry& entry) {
  if (streaming_ || copy_left_ != 0) throw InternalFault("entry added inside another entry");
  CentralRecord record;
  record.name = entry.name;
  record.compressed_size = entry.data.size();
  record.uncompressed_size = entry.uncompressed_size;
  // Taken before the header is written, so it is the position of the header's first byte.
  record.local_header_offset = offset_;
  record.crc32 = entry.crc32;
  record.method = entry.deflated ? 8 : 0;
  record.external_attributes = external_attributes_;
  if (auto error = write_entry_header(record, false)) return error;
  offset_ += header_.size();
  // Data as large as the writer's buffer goes straight to the file.
  if (auto error = writer_.write_all(entry.data.data(), entry.data.size())) return error;
  offset_ += entry.data.size();
  records_.push_back(std::move(record));
  return std::nullopt;
}

std::optional<WriteError> PackageStream::begin_streamed(std::string_view name,
                                                        bool may_need_zip64) {
  if (streaming_ || copy_left_ != 0) throw InternalFault("entry started inside another entry");
  streaming_ = true;
  // A fresh record clears the compressed size, which append_streamed only adds to, and whatever
  // end_streamed left after moving the previous record away.
  streamed_ = CentralRecord();
  streamed_.name = std::string(name);
  streamed_.local_header_offset = offset_;
  streamed_.method = 8;
  streamed_.external_attributes = external_attributes_;
  // The choice is kept for end_streamed, so that the placeholder and the final header have the
  // same length.
  streamed_zip64_ = may_need_zip64 || large(offset_);
  held_.clear();
  held_size_ = 0;
  // Without rewriting, nothing is written yet and offset_ stays put; end_streamed emits the header
  // once the sizes are known.
  if (!writer_.seekable()) return std::nullopt;
  // Placeholders of the final length; end_streamed writes the real header
  // over them.
  if (auto error = write_entry_header(streamed_, streamed_zip64_)) return error;
  offset_ += header_.size();
  return std::nullopt;
}

std::optional<WriteError> PackageStream::append_streamed(const ByteBuffer& piece) {
  if (!streaming_) throw InternalFault("no streamed entry");
  streamed_.compressed_size += piece.size();
  if (!writer_.seekable()) {
    // The piece belongs to the caller, so its bytes are copied to last until end_streamed.
    ByteBuffer copy(piece.size());
    copy.append(piece.data(), piece.size());
    held_.push_back(std::move(copy));
    held_size_ += piece.size();
    return std::nullopt;
  }
  offset_ += piece.size();
  return writer_.write_all(piece.data(), piece.size());
}

std::optional<WriteError> PackageStream::end_streamed(uint64_t uncompressed_size,
                                                      uint32_t crc32) {
  if (!streaming_) throw InternalFault("no streamed entry");
  streaming_ = false;
  streamed_.uncompressed_size = uncompressed_size;
  streamed_.crc32 = crc32;
  // Without this check a large size would add the 20-byte extra field, and the overwrite would run
  // into the first bytes of the entry's data.
  if (!streamed_zip64_ && (large(streamed_.compressed_size) || large(uncompressed_size))) {
    throw InternalFault("streamed entry outgrew its header");
  }
  if (writer_.seekable()) {
    header_.clear();
    append_local_header(header_, streamed_.name, streamed_.compressed_size, uncompressed_size,
                        crc32, streamed_.method, streamed_.local_header_offset, streamed_zip64_);
    // This replaces bytes already counted in begin_streamed, so offset_ does not move.
    if (auto error =
            writer_.overwrite(streamed_.local_header_offset, header_.data(), header_.size())) {
      return error;
    }
  } else {
    // No other entry can have started since begin_streamed, so the offset recorded there is still
    // the current position.
    if (auto error = write_entry_header(streamed_, streamed_zip64_)) return error;
    offset_ += header_.size();
    for (const ByteBuffer& piece : held_) {
      if (auto error = writer_.write_all(piece.data(), piece.size())) return error;
    }
    offset_ += held_size_;
    held_.clear();
    held_size_ = 0;
  }
  records_.push_back(std::move(streamed_));
  return std::nullopt;
}

// Name, sizes, checksum, method and flags carry over; the offset and the attributes are replaced
// by this archive's own.
std::optional<WriteError> PackageStream::begin_copied(const CentralRecord& record) {
  if (streaming_ || copy_left_ != 0) throw InternalFault("entry copied inside another entry");
  CentralRecord copied = record;
  copied.local_header_offset = offset_;
  copied.external_attributes = external_attributes_;
  if (auto error = write_entry_header(copied, false)) return error;
  offset_ += header_.size();
  // Set from the record before any data arrives. An entry of zero bytes is complete at once, and
  // the next may start.
  copy_left_ = copied.compressed_size;
  records_.push_back(std::move(copied));
  return std::nullopt;
}

std::optional<WriteError> PackageStream::append_copied(const uint8_t* data, size_t size) {
  // Checked before the subtraction, which would otherwise wrap around. With no copied entry open
  // the balance is 0, so any non-empty data is refused here.
  if (size > copy_left_) throw InternalFault("copied entry longer than its header says");
  copy_left_ -= size;
  offset_ += size;
  return writer_.write_all(data, size);
}

std::optional<WriteError> PackageStream::finish() {
  if (streaming_) throw InternalFault("archive finished inside a streamed entry");
  if (copy_left_ != 0) throw InternalFault("archive finished inside a copied entry");
  const uint64_t directory_start = offset_;
  // Tracks the directory's growth separately while offset_ stays at its start. With no entries the
  // two are equal, and an archive that is empty from the start consists of the 22-byte end record
  // alone.
  uint64_t directory_end = offset_;
  for (const CentralRecord& record : records_) {
    header_.clear();
    append_central_header(header_, record);
    if (auto error = writer_.write_all(header_.data(), header_.size())) return error;
    directory_end += header_.size();
  }
  header_.clear();
  append_end_records(header_, records_.size(), directory_start, directory_end - directory_start);
  return writer_.write_all(header_.data(), header_.size());
}

}  // namespace tabweave
