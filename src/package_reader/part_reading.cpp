/*
 * Loads one ZIP entry into memory and checks it against its directory record before handing over
 * the text. `read_part` tests size and method first, reads the raw bytes at `data_offset`, then
 * copies them (method 0) or inflates them through `RawInflater` (method 8). The CRC-32 comparison
 * comes last for both. Refusals are worded by `failed`, while a system read error travels in `io`.
 */
#include "package_reader/part_reading.h"

#include <zlib.h>

#include <climits>
#include <new>
#include <vector>

#include "zip/crc32.h"

namespace tabweave {

namespace {

PartText failed(const ZipEntryInfo& entry, std::string why) {
  PartText out;
  out.problem = "entry '" + entry.name + "' " + why;
  return out;
}

// zlib's stream state, ended on every path.
class RawInflater {
 public:
  // Negative window bits ask zlib for bare deflate data, since ZIP entries carry no zlib header or
  // trailer.
  RawInflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~RawInflater() {
    if (ok_) inflateEnd(&stream_);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  bool ok() const { return ok_; }
  // Inflates all of `in` into exactly `out`; false when the stream is
  // damaged or its length differs.
  bool inflate_all(std::vector<unsigned char>& in, std::string& out) {
    stream_.next_in = in.data();
    stream_.avail_in = static_cast<uInt>(in.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    // The whole output buffer is offered at once, so one call must reach the end of the stream.
    // Longer data never returns Z_STREAM_END, and shorter data leaves `avail_out` above 0.
    const int status = inflate(&stream_, Z_FINISH);
    return status == Z_STREAM_END && stream_.avail_out == 0;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

PartText read_part(const platform::InputFile& file, const ZipEntryInfo& entry) {
  // Tested before either buffer is allocated; the limit also keeps the casts to uInt in
  // `inflate_all` lossless.
  if (entry.uncompressed_size > MAX_READ_PART || entry.compressed_size > MAX_READ_PART) {
    return failed(entry, "is too large to be a workbook part (over 256 MiB)");
  }
  if (entry.method != 0 && entry.method != 8) {
    return failed(entry, "uses ZIP compression method " + std::to_string(entry.method) +
                             ", which tabweave cannot read");
  }
  std::vector<unsigned char> raw(static_cast<size_t>(entry.compressed_size));
  if (const int code = file.read_at(entry.data_offset, raw.data(), raw.size())) {
    // A negative code means the file ended early; a positive one is the system's error.
    if (code < 0) return failed(entry, "is cut short");
    PartText out;
    out.io = WriteError::from_os_code(code);
    return out;
  }
  PartText out;
  if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size) {
      return failed(entry, "is damaged (its stored sizes differ)");
    }
    out.text.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
  } else {
    out.text.resize(static_cast<size_t>(entry.uncompressed_size));
    RawInflater inflater;
    if (!inflater.ok()) throw std::bad_alloc();
    if (!inflater.inflate_all(raw, out.text)) {
      return failed(entry, "is damaged (its compressed data does not inflate to its size)");
    }
  }
  Crc32Hasher hasher = Crc32Hasher::create();
  hasher.update(reinterpret_cast<const uint8_t*>(out.text.data()), out.text.size());
  if (hasher.finish() != entry.crc32) return failed(entry, "is damaged (its CRC-32 differs)");
  return out;
}

}  // namespace tabweave
