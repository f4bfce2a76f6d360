/*
 * Lists the entries of a ZIP archive from its central directory, checking the records against each
 * other on the way. `read_zip_directory` finds the end record near the end of the file, follows
 * the ZIP64 locator when a field holds a marker, loads the directory whole, and then visits each
 * entry's local header to learn where its data starts. Each stage bounds the next, so sizes are
 * compared with known limits before they are used to allocate or read. The first problem ends the
 * reading.
 */
#include "package_reader/zip_directory.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "zip/zip_format.h"

namespace tabweave {

namespace {

using namespace zip_format;

// The largest value the end record's 16-bit comment length can hold.
constexpr size_t MAX_COMMENT = 0xFFFF;
// Bit 0: traditional encryption; bit 6: strong encryption.
constexpr uint16_t ENCRYPTION_FLAGS = 0x0041;
constexpr unsigned char OLE_MAGIC[4] = {0xD0, 0xCF, 0x11, 0xE0};

// ZIP numbers are little-endian. Assembling them byte by byte works on any host and at any
// alignment: 0x34, 0x12 reads as 0x1234.
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t get64(const unsigned char* p) {
  return static_cast<uint64_t>(get32(p)) | (static_cast<uint64_t>(get32(p + 4)) << 32);
}

ZipReadResult problem(ZipProblem kind, std::string detail) {
  ZipReadResult result;
  result.problem = kind;
  result.detail = std::move(detail);
  return result;
}

// Negative codes mean the file ended early and get a worded detail; positive ones are system
// errors and go into `io`. Both carry the kind Corrupt, so a caller has to look at `io` to tell
// them apart.
ZipReadResult io_failure(int code) {
  ZipReadResult result;
  result.problem = ZipProblem::Corrupt;
  if (code < 0) {
    result.detail = "the file ends inside a ZIP record";
  } else {
    result.io = WriteError::from_os_code(code);
  }
  return result;
}

std::string quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

// Folds ASCII letters only, independent of the locale; other bytes compare exactly.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Where the classic end record starts, or nothing.  Searched from the end:
// a comment of up to 65,535 bytes may follow it.
std::optional<uint64_t> find_end_record(const platform::InputFile& file,
                                        std::vector<unsigned char>& tail, int& code) {
  const uint64_t size = file.size();
  if (size < END_LEN) return std::nullopt;
  const uint64_t span = std::min<uint64_t>(size, END_LEN + MAX_COMMENT);
  tail.resize(static_cast<size_t>(span));
  code = file.read_at(size - span, tail.data(), tail.size());
  // Nothing is returned here as well as when no record exists; the caller tells the two apart by
  // `code`.
  if (code != 0) return std::nullopt;
  // The first offset tried is the last one where a whole record fits, and the last is 0. With a
  // tail of exactly END_LEN bytes, `i` starts at 1 and only offset 0 is tried.
  for (size_t i = tail.size() - END_LEN + 1; i-- > 0;) {
    if (get32(&tail[i]) != END_SIGNATURE) continue;
    const uint16_t comment = get16(&tail[i + 20]);
    // The comment length must fit in what follows, which passes over signature bytes that merely
    // occur in other data. The result is an offset in the file, not in `tail`.
    if (i + END_LEN + comment <= tail.size()) return size - span + i;
  }
  return std::nullopt;
}

// Fills the fields a ZIP64 extra field replaces: those whose 32-bit value
// is the marker, in the order usize, csize, offset.
bool read_zip64_extra(const unsigned char* extra, size_t length, bool need_usize,
                      bool need_csize, bool need_offset, ZipEntryInfo& entry) {
  // An extra field is a chain of blocks, each a 2-byte id, a 2-byte size and that many bytes;
  // blocks with other ids are stepped over.
  size_t at = 0;
  while (at + 4 <= length) {
    const uint16_t id = get16(extra + at);
    const uint16_t size = get16(extra + at + 2);
    if (at + 4 + size > length) return false;
    if (id == ZIP64_EXTRA_ID) {
      const unsigned char* p = extra + at + 4;
      size_t left = size;
      auto take = [&](uint64_t& field) {
        if (left < 8) return false;
        field = get64(p);
        p += 8;
        left -= 8;
        return true;
      };
      // Only the replaced fields are stored, without gaps: if just the offset is needed, it is the
      // first 8 bytes of the block. The order of these calls therefore matters.
      if (need_usize && !take(entry.uncompressed_size)) return false;
      if (need_csize && !take(entry.compressed_size)) return false;
      if (need_offset && !take(entry.local_header_offset)) return false;
      return true;
    }
    at += 4 + size;
  }
  // Having no ZIP64 block is fine as long as no field was waiting for one.
  return !(need_usize || need_csize || need_offset);
}

}  // namespace

bool same_part_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const ZipEntryInfo* ZipDirectory::find(std::string_view name) const {
  for (const ZipEntryInfo& entry : entries) {
    if (same_part_name(entry.name, name)) return &entry;
  }
  return nullptr;
}

// `out` is emptied first and filled entry by entry, so after a failure it may hold the entries
// read before the problem; use it only on success.
ZipReadResult read_zip_directory(const platform::InputFile& file, ZipDirectory& out) {
  out.entries.clear();
  const uint64_t size = file.size();
  unsigned char magic[4] = {};
  if (size >= sizeof magic) {
    if (const int code = file.read_at(0, magic, sizeof magic)) return io_failure(code);
    // Tested before the search for an end record, so such a file gets its own answer rather than
    // NotZip.
    if (std::memcmp(magic, OLE_MAGIC, sizeof magic) == 0) return problem(ZipProblem::OleFile, "");
  }
  std::vector<unsigned char> tail;
  int code = 0;
  const std::optional<uint64_t> end_at = find_end_record(file, tail, code);
  if (code != 0) return io_failure(code);
  if (!end_at) return problem(ZipProblem::NotZip, "");
  // Converts the file offset to one in `tail`, which starts at size - tail.size(): for 100,000
  // bytes and a tail of 65,557, offset 99,978 becomes 99,978 - 34,443 = 65,535.
  const unsigned char* end = &tail[static_cast<size_t>(*end_at - (size - tail.size()))];
  uint64_t entry_count = get16(end + 10);
  uint64_t directory_size = get32(end + 12);
  uint64_t directory_start = get32(end + 16);
  if (get16(end + 4) != 0 || get16(end + 6) != 0) {
    return problem(ZipProblem::Corrupt, "the archive spans several disks");
  }
  uint64_t directory_limit = *end_at;  // the directory ends before the end records
  // One marker is enough: the 64-bit record then supplies all three values.
  if (entry_count == MARKER16 || directory_size == MARKER32 || directory_start == MARKER32) {
    if (*end_at < ZIP64_LOCATOR_LEN) {
      return problem(ZipProblem::Corrupt, "the ZIP64 end record is missing");
    }
    unsigned char locator[ZIP64_LOCATOR_LEN];
    // The locator has a fixed length and sits directly before the classic end record.
    if ((code = file.read_at(*end_at - ZIP64_LOCATOR_LEN, locator, sizeof locator))) {
      return io_failure(code);
    }
    if (get32(locator) != ZIP64_LOCATOR_SIGNATURE) {
      return problem(ZipProblem::Corrupt, "the ZIP64 end record is missing");
    }
    const uint64_t zip64_at = get64(locator + 8);
    unsigned char record[ZIP64_END_LEN];
    if (zip64_at + ZIP64_END_LEN > *end_at - ZIP64_LOCATOR_LEN ||
        (code = file.read_at(zip64_at, record, sizeof record)) ||
        get32(record) != ZIP64_END_SIGNATURE) {
      // The condition stops at its first failing test, so a positive `code` means the read itself
      // failed; 0 or a negative code means a bad position, a short file or a wrong signature.
      if (code > 0) return io_failure(code);
      return problem(ZipProblem::Corrupt, "the ZIP64 end record is damaged");
    }
    entry_count = get64(record + 32);
    directory_size = get64(record + 40);
    directory_start = get64(record + 48);
    // The directory must now end before the ZIP64 record, which precedes the locator.
    directory_limit = zip64_at;
  }
  // Subtracting instead of adding avoids overflow with 64-bit values. With limit 1000, start 900
  // and size 200, 200 > 100 is refused.
  if (directory_start > directory_limit || directory_size > directory_limit - directory_start) {
    return problem(ZipProblem::Corrupt, "the central directory lies outside the file");
  }
  // Every entry takes at least one fixed header, so an inflated count is refused before it reaches
  // `reserve` and the loop.
  if (entry_count > directory_size / CENTRAL_HEADER_LEN) {
    return problem(ZipProblem::Corrupt, "the central directory is shorter than its entry count");
  }
  std::vector<unsigned char> directory(static_cast<size_t>(directory_size));
  if ((code = file.read_at(directory_start, directory.data(), directory.size()))) {
    return io_failure(code);
  }
  out.entries.reserve(static_cast<size_t>(entry_count));
  std::unordered_set<std::string> seen;
  size_t at = 0;
  for (uint64_t i = 0; i < entry_count; ++i) {
    const std::string which = "entry " + std::to_string(i + 1) + " of the central directory";
    if (at + CENTRAL_HEADER_LEN > directory.size() || get32(&directory[at]) != CENTRAL_HEADER_SIGNATURE) {
      return problem(ZipProblem::Corrupt, which + " is damaged");
    }
    const unsigned char* h = &directory[at];
    const size_t name_len = get16(h + 28);
    const size_t extra_len = get16(h + 30);
    const size_t comment_len = get16(h + 32);
    // Name, extra field and comment follow the fixed header in this order; checking them together
    // covers the reads of name and extra field below.
    if (at + CENTRAL_HEADER_LEN + name_len + extra_len + comment_len > directory.size()) {
      return problem(ZipProblem::Corrupt, which + " is damaged");
    }
    ZipEntryInfo entry;
    entry.name.assign(reinterpret_cast<const char*>(h + CENTRAL_HEADER_LEN), name_len);
    entry.flags = get16(h + 8);
    entry.method = get16(h + 10);
    entry.crc32 = get32(h + 16);
    entry.compressed_size = get32(h + 20);
    entry.uncompressed_size = get32(h + 24);
    entry.local_header_offset = get32(h + 42);
    const std::string named = "entry " + quoted(entry.name);
    // The three comparisons are evaluated before the call, so they see the 32-bit values that the
    // call may then overwrite.
    if (!read_zip64_extra(h + CENTRAL_HEADER_LEN + name_len, extra_len,
                          entry.uncompressed_size == MARKER32, entry.compressed_size == MARKER32,
                          entry.local_header_offset == MARKER32, entry)) {
      return problem(ZipProblem::Corrupt, named + ": its ZIP64 sizes are missing");
    }
    if ((entry.flags & ENCRYPTION_FLAGS) != 0) {
      return problem(ZipProblem::Encrypted, named + " is encrypted");
    }
    // Folds case the way `same_part_name` does, so `find` can match at most one entry of a
    // directory read here.
    if (!seen.insert(lowered(entry.name)).second) {
      return problem(ZipProblem::Corrupt, named + " is listed twice");
    }
    unsigned char local[LOCAL_HEADER_LEN];
    // Local headers and data have to lie before the central directory, so its start is the limit
    // here and below.
    if (entry.local_header_offset + LOCAL_HEADER_LEN > directory_start ||
        (code = file.read_at(entry.local_header_offset, local, sizeof local)) ||
        get32(local) != LOCAL_HEADER_SIGNATURE) {
      if (code > 0) return io_failure(code);
      return problem(ZipProblem::Corrupt, named + ": its local header is missing or damaged");
    }
    // Uses the name and extra lengths of the local header itself, because its extra field may
    // differ in length from the one in the directory.
    entry.data_offset = entry.local_header_offset + LOCAL_HEADER_LEN + get16(local + 26) + get16(local + 28);
    if (entry.data_offset > directory_start ||
        entry.compressed_size > directory_start - entry.data_offset) {
      return problem(ZipProblem::Corrupt, named + ": its data runs past the central directory");
    }
    out.entries.push_back(std::move(entry));
    // Moves to the next record by the lengths already checked against the directory's size.
    at += CENTRAL_HEADER_LEN + name_len + extra_len + comment_len;
  }
  return ZipReadResult();
}

}  // namespace tabweave
