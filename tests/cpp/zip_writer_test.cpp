/*
 * Checks ZIP output from single records up to whole archives. The record tests append headers to a
 * memory buffer and compare the fields at their offsets, above all around the sizes where ZIP64
 * takes over. The archive tests build a list of entries, send it through a package writer and a
 * buffered file writer, then flush, close and read the file back to compare it with a computed
 * layout. Some archives also go to unzip or Python's zipfile, and one test over 4 GiB runs only on
 * request.
 */
#include "zip/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "archive_test_support.h"
#include "deflate/compressor.h"
#include "in_memory_write.h"
#include "one_sheet_parts.h"
#include "workbook/package_parts.h"

namespace tabweave {
namespace {

using testing_support::inflate_raw;
using testing_support::le16;
using testing_support::le32;
using testing_support::le64;
using testing_support::read_file;
using testing_support::reference_crc;
using testing_support::run_command;
using testing_support::run_python_script;
using testing_support::TempDir;
using testing_support::workbook_members;
using testing_support::zip_layout;
using testing_support::ZipLayout;

// The next value, 0xFFFFFFFF, is the mark that sends a reader to the ZIP64 field, so T + 1 is the
// first number that cannot be stored directly.
constexpr uint64_t T = 0xFFFFFFFE;  // largest value written in 32 bits

std::string bytes_of(const ByteBuffer& buffer) { return std::string(buffer.view()); }

ByteBuffer buffer_of(std::string_view text) {
  ByteBuffer buffer(text.size());
  buffer.append(text);
  return buffer;
}

// Lowest byte first: le_bytes(0x0021, 2) gives 21 00. The width may be at most 8, since shifting a
// 64-bit value by 64 bits or more is undefined.
std::string le_bytes(uint64_t v, size_t width) {
  std::string out;
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// ---------------------------------------------------------------- records

TEST(ZipRecords, ClassicLocalHeaderBytes) {
  ByteBuffer out;
  // The offset 100 does not appear in the expected bytes: a local header has no field for it, and
  // it serves only to decide on the ZIP64 form.
  append_local_header(out, "ab", 10, 20, 0x12345678, 8, 100);
  const std::string expected = std::string("PK\x03\x04", 4) + le_bytes(20, 2) + le_bytes(0, 2) +
                               le_bytes(8, 2) + le_bytes(0, 2) + le_bytes(0x0021, 2) +
                               le_bytes(0x12345678, 4) + le_bytes(10, 4) + le_bytes(20, 4) +
                               le_bytes(2, 2) + le_bytes(0, 2) + "ab";
  EXPECT_EQ(bytes_of(out), expected);
}

TEST(ZipRecords, LocalHeaderSwitchesToZip64AboveTheLimit) {
  // The offset counts as well, so that an entry starting past the limit uses the ZIP64 form in its
  // local header even though both of its sizes are small.
  const struct {
    uint64_t compressed, uncompressed, offset;
    bool zip64;
  } cases[] = {
      {T, T, T, false},
      {T + 1, 5, 0, true},
      {5, T + 1, 0, true},
      {0x123456789ull, 0x987654321ull, 0, true},
      {7, 9, T + 1, true},  // only the offset: sizes stay real and are repeated
      {7, 9, T, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.compressed) + "/" + std::to_string(c.uncompressed) + "@" +
                 std::to_string(c.offset));
    ByteBuffer buffer;
    append_local_header(buffer, "n.xml", c.compressed, c.uncompressed, 0xCAFEBABE, 0, c.offset);
    const std::string out = bytes_of(buffer);
    // 30 fixed bytes, the five of the name and, for ZIP64, a four-byte field header followed by
    // two sizes of eight bytes.
    ASSERT_EQ(out.size(), 30u + 5 + (c.zip64 ? 20 : 0));
    EXPECT_EQ(le32(out, 0), 0x04034B50u);
    // Version 4.5 is the first that knows ZIP64; 20 stands for 2.0.
    EXPECT_EQ(le16(out, 4), c.zip64 ? 45 : 20);
    EXPECT_EQ(le32(out, 14), 0xCAFEBABEu);
    EXPECT_EQ(le32(out, 18), c.compressed > T ? 0xFFFFFFFFu : c.compressed);
    EXPECT_EQ(le32(out, 22), c.uncompressed > T ? 0xFFFFFFFFu : c.uncompressed);
    EXPECT_EQ(le16(out, 26), 5);
    EXPECT_EQ(le16(out, 28), c.zip64 ? 20 : 0);
    EXPECT_EQ(out.substr(30, 5), "n.xml");
    if (c.zip64) {
      // The ZIP64 field has id 1 and here always holds both sizes, uncompressed first, which is
      // the reverse of their order in the fixed header. For 7 and 9 at offset T + 1 the fixed
      // fields keep the real sizes too.
      EXPECT_EQ(le16(out, 35), 1);
      EXPECT_EQ(le16(out, 37), 16);
      EXPECT_EQ(le64(out, 39), c.uncompressed);
      EXPECT_EQ(le64(out, 47), c.compressed);
    }
  }
}

TEST(ZipRecords, CentralHeaderCarriesOnlyTheLargeValues) {
  // The three bits choose which of uncompressed size, compressed size and offset is too large, so
  // the eight rounds cover every combination.
  for (int mask = 0; mask < 8; ++mask) {
    CentralRecord record;
    record.name = "xl/worksheets/sheet1.xml";
    // Each oversized value gets a different addend, so two values written in the wrong order would
    // be noticed.
    record.uncompressed_size = (mask & 1) ? T + 1 + 0x100 : T;
    record.compressed_size = (mask & 2) ? T + 1 + 0x200 : T - 1;
    record.local_header_offset = (mask & 4) ? T + 1 + 0x300 : 12345;
    record.crc32 = 0x01020304;
    record.method = 8;
    SCOPED_TRACE(mask);
    ByteBuffer buffer;
    append_central_header(buffer, record);
    const std::string out = bytes_of(buffer);
    const int k = ((mask & 1) != 0) + ((mask & 2) != 0) + ((mask & 4) != 0);
    // For mask 5, uncompressed size and offset are large: k is 2 and the field takes 4 + 16 = 20
    // bytes. With no large value the field is left out entirely.
    const size_t extra = k > 0 ? 4 + 8 * k : 0;
    ASSERT_EQ(out.size(), 46 + record.name.size() + extra);
    EXPECT_EQ(le32(out, 0), 0x02014B50u);
    // The high byte 3 names Unix as the maker and the low byte 0x14 is version 2.0. It stays the
    // same when the version needed rises to 45.
    EXPECT_EQ(le16(out, 4), 0x0314);
    EXPECT_EQ(le16(out, 6), k > 0 ? 45 : 20);
    EXPECT_EQ(le16(out, 8), 0);
    EXPECT_EQ(le16(out, 10), 8);
    EXPECT_EQ(le16(out, 12), 0);
    EXPECT_EQ(le16(out, 14), 0x0021);
    EXPECT_EQ(le32(out, 16), 0x01020304u);
    EXPECT_EQ(le32(out, 20), (mask & 2) ? 0xFFFFFFFFu : T - 1);
    EXPECT_EQ(le32(out, 24), (mask & 1) ? 0xFFFFFFFFu : T);
    EXPECT_EQ(le16(out, 28), record.name.size());
    EXPECT_EQ(le16(out, 30), extra);
    // Comment length, disk number, internal attributes and external attributes are all zero, the
    // last because the record did not set them.
    for (size_t at = 32; at < 42; ++at) EXPECT_EQ(out[at], 0) << at;
    EXPECT_EQ(le32(out, 42), (mask & 4) ? 0xFFFFFFFFu : 12345u);
    EXPECT_EQ(out.substr(46, record.name.size()), record.name);
    if (k > 0) {
      size_t at = 46 + record.name.size();
      EXPECT_EQ(le16(out, at), 1);
      EXPECT_EQ(le16(out, at + 2), 8 * k);
      at += 4;
      // Values that fit take no room in the field, so the position moves on only for those
      // present. With mask 4 the offset comes first; with mask 7 it follows both sizes.
      if (mask & 1) {
        EXPECT_EQ(le64(out, at), record.uncompressed_size);
        at += 8;
      }
      if (mask & 2) {
        EXPECT_EQ(le64(out, at), record.compressed_size);
        at += 8;
      }
      if (mask & 4) {
        EXPECT_EQ(le64(out, at), record.local_header_offset);
      }
    }
  }
}

TEST(ZipRecords, CentralHeaderCarriesTheExternalAttributes) {
  CentralRecord record;
  record.name = "xl/styles.xml";
  for (const uint32_t attributes : {0u, READABLE_FILE_ATTRIBUTES, 0xA1FF0000u}) {
    // The one record is reused, so only the attributes differ between rounds.
    record.external_attributes = attributes;
    ByteBuffer buffer;
    append_central_header(buffer, record);
    const std::string out = bytes_of(buffer);
    EXPECT_EQ(le16(out, 4), 0x0314);  // made on Unix: the high half is the mode
    EXPECT_EQ(le32(out, 38), attributes);
  }
  // A regular file (S_IFREG, 0100000) with permissions rw-r--r--.
  EXPECT_EQ(READABLE_FILE_ATTRIBUTES >> 16, 0x8000u | 0644u);
}

TEST(ZipRecords, EndRecordsAndTheirZip64Forms) {
  // Any one of the three values can force the ZIP64 form. The count has a 16-bit field whose
  // 0xFFFF is the mark, so 0xFFFE entries are the most that the classic form can state.
  const struct {
    uint64_t count, start, size;
    bool zip64;
  } cases[] = {
      {0, 0, 0, false},
      {6, T, 384, false},
      {6, T + 1, 384, true},
      {6, 1000, T, false},
      {6, 1000, T + 1, true},
      {0xFFFE, 100, 200, false},
      {0xFFFF, 100, 200, true},
      {70000, 0x500000000ull, 0x300000000ull, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " entries at " + std::to_string(c.start) + "+" +
                 std::to_string(c.size));
    ByteBuffer buffer;
    append_end_records(buffer, c.count, c.start, c.size);
    const std::string out = bytes_of(buffer);
    // 98 is the sum of the ZIP64 end record with 56 bytes, its locator with 20 and the classic end
    // record with 22.
    ASSERT_EQ(out.size(), c.zip64 ? 98u : 22u);
    size_t end = 0;
    if (c.zip64) {
      EXPECT_EQ(le32(out, 0), 0x06064B50u);
      // The record states its length without its own signature and this size field: 56 - 12 = 44.
      EXPECT_EQ(le64(out, 4), 44u);
      EXPECT_EQ(le16(out, 12), 45);
      EXPECT_EQ(le16(out, 14), 45);
      EXPECT_EQ(le32(out, 16), 0u);
      EXPECT_EQ(le32(out, 20), 0u);
      EXPECT_EQ(le64(out, 24), c.count);
      EXPECT_EQ(le64(out, 32), c.count);
      EXPECT_EQ(le64(out, 40), c.size);
      EXPECT_EQ(le64(out, 48), c.start);
      EXPECT_EQ(le32(out, 56), 0x07064B50u);
      EXPECT_EQ(le32(out, 60), 0u);
      // The ZIP64 end record begins where the central directory stops, and the locator has to
      // point there: 0x500000000 + 0x300000000 = 0x800000000 in the last case.
      EXPECT_EQ(le64(out, 64), c.start + c.size);
      EXPECT_EQ(le32(out, 72), 1u);
      // The classic record comes last in either form, behind 56 + 20 bytes when ZIP64 is used.
      end = 76;
    }
    EXPECT_EQ(le32(out, end), 0x06054B50u);
    EXPECT_EQ(le16(out, end + 4), 0);
    EXPECT_EQ(le16(out, end + 6), 0);
    // Each field is replaced by its mark on its own. With 6 entries at T + 1 the count and the
    // size stay real and only the start becomes 0xFFFFFFFF.
    const uint16_t count = c.count > 0xFFFE ? 0xFFFF : static_cast<uint16_t>(c.count);
    EXPECT_EQ(le16(out, end + 8), count);
    EXPECT_EQ(le16(out, end + 10), count);
    EXPECT_EQ(le32(out, end + 12), c.size > T ? 0xFFFFFFFFu : c.size);
    EXPECT_EQ(le32(out, end + 16), c.start > T ? 0xFFFFFFFFu : c.start);
    EXPECT_EQ(le16(out, end + 20), 0);
  }
}

TEST(ZipRecords, PushStoredEntryOwnsBytesAndChecksum) {
  std::vector<PackageEntry> entries;
  push_stored_entry(entries, "_rels/.rels", buffer_of(ROOT_RELS_XML));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "_rels/.rels");
  EXPECT_EQ(bytes_of(entries[0].data), ROOT_RELS_XML);
  // For a stored entry the uncompressed size is simply the number of bytes held.
  EXPECT_EQ(entries[0].uncompressed_size, 300u);
  EXPECT_EQ(entries[0].crc32, 0x2EF4875Du);
  EXPECT_FALSE(entries[0].deflated);
}

// ---------------------------------------------------------------- archives

BufferedFileWriter open_or_fail(const std::string& path) {
  // Creation yields either an error or a writer. This helper returns a value, so it cannot use
  // ASSERT; the exception fails the calling test instead.
  auto created = BufferedFileWriter::create(path, FILE_BUFFER_CAPACITY);
  if (auto* error = std::get_if<WriteError>(&created)) {
    throw std::runtime_error("create failed: " + error->display());
  }
  return std::move(std::get<BufferedFileWriter>(created));
}

// The writer is flushed before it is closed, and every step reports its own error. A fatal failure
// leaves this helper only, not the calling test.
void write_archive(const std::string& path, const std::vector<PackageEntry>& entries) {
  BufferedFileWriter writer = open_or_fail(path);
  auto error = write_package(writer, entries);
  ASSERT_FALSE(error) << error->display();
  ASSERT_FALSE(writer.flush());
  ASSERT_FALSE(writer.close());
}

std::string deflate_all(std::string_view text) {
  std::unique_ptr<Compressor> c = make_compressor(6);
  // Text that cannot be compressed grows slightly, hence the spare 1024 bytes. A single call must
  // reach the end of the stream, after which the buffer is cut to the bytes really produced.
  std::string out(text.size() + 1024, '\0');
  const CompressStatus status =
      c->compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                  reinterpret_cast<uint8_t*>(out.data()), out.size(), FlushMode::Finish);
  EXPECT_EQ(status, COMPRESS_STREAM_END);
  out.resize(c->total_out());
  return out;
}

// The entries of a workbook as the driver lists them.
std::vector<PackageEntry> workbook_entries(std::string_view sheet_name, std::string_view sheet) {
  std::vector<PackageEntry> entries;
  // The order is relied on elsewhere: tests read the workbook part at index 3 and the worksheet at
  // index 5, and the computed layout expects the same sequence.
  push_stored_entry(entries, "[Content_Types].xml", buffer_of(CONTENT_TYPES_XML));
  push_stored_entry(entries, "_rels/.rels", buffer_of(ROOT_RELS_XML));
  push_stored_entry(entries, "xl/_rels/workbook.xml.rels", buffer_of(WORKBOOK_RELS_XML));
  push_stored_entry(entries, "xl/workbook.xml", build_workbook_xml(sheet_name));
  push_stored_entry(entries, "xl/styles.xml", buffer_of(STYLES_XML));
  // Filled in by hand because push_stored_entry produces entries that are not deflated. The data
  // is compressed, while the size and the checksum describe the original text.
  PackageEntry worksheet;
  worksheet.name = "xl/worksheets/sheet1.xml";
  worksheet.data = buffer_of(deflate_all(sheet));
  worksheet.uncompressed_size = sheet.size();
  worksheet.crc32 = reference_crc(sheet);
  worksheet.deflated = true;
  entries.push_back(std::move(worksheet));
  return entries;
}

TEST(ZipArchive, EmptyEntryListGivesTheEndRecordAlone) {
  TempDir dir;
  const std::string path = dir.file("empty.zip");
  write_archive(path, {});
  const std::string file = read_file(path);
  // The four-byte signature and 18 zero bytes make up the whole 22-byte end record: no entries,
  // and a central directory of size 0 at offset 0.
  EXPECT_EQ(file, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipArchive, SixEntryWorkbookLayout) {
  const std::string sheet = testing_support::sample_xml(2000);
  // The sheet name accounts for the differences in size. "Daten & Zahlen" has 14 characters and
  // its ampersand grows by four when escaped, so 290 + 14 + 4 = 308.
  const struct {
    std::string_view sheet_name;
    uint64_t workbook_size;
  } cases[] = {{"Sheet1", 296}, {"", 290}, {"Daten & Zahlen", 308}};
  for (const auto& c : cases) {
    const std::string_view sheet_name = c.sheet_name;
    SCOPED_TRACE(std::string(sheet_name));
    TempDir dir;
    const std::string path = dir.file("book.xlsx");
    const std::vector<PackageEntry> entries = workbook_entries(sheet_name, sheet);
    write_archive(path, entries);
    const std::string file = read_file(path);
    const uint64_t W = entries[3].data.size();
    const uint64_t Z = entries[5].data.size();
    EXPECT_EQ(W, c.workbook_size);

    const ZipLayout layout = zip_layout(workbook_members(W, Z));
    const std::vector<uint64_t>& local_offsets = layout.local_offsets;
    const uint16_t methods[] = {0, 0, 0, 0, 0, 8};
    for (size_t i = 0; i < 6; ++i) {
      SCOPED_TRACE(entries[i].name);
      const size_t at = local_offsets[i];
      EXPECT_EQ(le32(file, at), 0x04034B50u);
      EXPECT_EQ(le16(file, at + 4), 20);
      EXPECT_EQ(le16(file, at + 6), 0);
      EXPECT_EQ(le16(file, at + 8), methods[i]);
      EXPECT_EQ(le16(file, at + 10), 0);
      EXPECT_EQ(le16(file, at + 12), 0x0021);
      EXPECT_EQ(le32(file, at + 14), entries[i].crc32);
      EXPECT_EQ(le32(file, at + 18), entries[i].data.size());
      EXPECT_EQ(le32(file, at + 22), entries[i].uncompressed_size);
      EXPECT_EQ(le16(file, at + 26), entries[i].name.size());
      EXPECT_EQ(le16(file, at + 28), 0);
      EXPECT_EQ(file.substr(at + 30, entries[i].name.size()), entries[i].name);
      // The data begins right after the name, since the extra field is empty at these sizes.
      EXPECT_EQ(file.substr(at + 30 + entries[i].name.size(), entries[i].data.size()),
                bytes_of(entries[i].data));
    }
    EXPECT_EQ(reference_crc(bytes_of(entries[3].data)), entries[3].crc32);
    EXPECT_EQ(entries[0].crc32, 0x42E66CF9u);
    EXPECT_EQ(entries[4].crc32, 0x975110A9u);

    const uint64_t cd_start = layout.central_offset;
    ASSERT_EQ(file.size(), layout.file_size);
    // Walks the central directory from its computed start. Each record is 46 bytes plus the name,
    // and its offset field must lead back to the local header checked above.
    size_t at = cd_start;
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(le32(file, at), 0x02014B50u);
      EXPECT_EQ(le16(file, at + 4), 0x0314);
      EXPECT_EQ(le16(file, at + 6), 20);
      EXPECT_EQ(le16(file, at + 10), methods[i]);
      EXPECT_EQ(le16(file, at + 12), 0);
      EXPECT_EQ(le16(file, at + 14), 0x0021);
      EXPECT_EQ(le32(file, at + 16), entries[i].crc32);
      EXPECT_EQ(le16(file, at + 30), 0);
      EXPECT_EQ(le32(file, at + 42), local_offsets[i]);
      at += 46 + entries[i].name.size();
    }
    // Landing exactly on the end of the directory shows that nothing lies between the last record
    // and the end record.
    EXPECT_EQ(at, cd_start + layout.central_size);
    EXPECT_EQ(le32(file, at), 0x06054B50u);
    EXPECT_EQ(le16(file, at + 8), 6);
    EXPECT_EQ(le16(file, at + 10), 6);
    EXPECT_EQ(le32(file, at + 12), layout.central_size);
    EXPECT_EQ(le32(file, at + 16), cd_start);
    EXPECT_EQ(le16(file, at + 20), 0);
  }
}

// One raw DEFLATE piece of `text`: sync flush, or finish for the last.
std::string deflate_piece(std::string_view text, bool last) {
  // A new compressor for each piece means that no piece refers back to text in an earlier one. A
  // sync flush ends on a byte boundary without a final block, so pieces can be joined byte by
  // byte, and only the last may finish the stream.
  std::unique_ptr<Compressor> c = make_compressor(1);
  std::string out(text.size() + text.size() / 8 + 4096, '\0');
  const CompressStatus status =
      c->compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                  reinterpret_cast<uint8_t*>(out.data()), out.size(),
                  last ? FlushMode::Finish : FlushMode::Sync);
  EXPECT_EQ(status, last ? COMPRESS_STREAM_END : COMPRESS_OK);
  out.resize(c->total_out());
  return out;
}

TEST(ZipArchive, DeflatedEntryInPiecesIsWrittenAsOneStream) {
  // Pieces smaller than the file buffer, an empty one and one larger than
  // the buffer (written straight to the file), streamed as the worksheet
  // entry: the entry's data in the file is their concatenation, and every
  // size and offset counts all of them.
  const std::string texts[] = {testing_support::sample_xml(3000), "",
                               testing_support::noise(FILE_BUFFER_CAPACITY + 300000, 5),
                               testing_support::sample_xml(500)};
  std::string sheet;
  // The worksheet made here is dropped again, leaving the five stored parts that come before the
  // streamed one.
  std::vector<PackageEntry> entries = workbook_entries("Sheet1", "");
  entries.pop_back();
  JoinedStream worksheet;
  std::string stream;
  for (size_t i = 0; i < std::size(texts); ++i) {
    // The second piece is passed on with no bytes at all, and the last one is the only piece that
    // closes the stream.
    const std::string piece = i == 1 ? std::string() : deflate_piece(texts[i], i + 1 == std::size(texts));
    worksheet.pieces.push_back(buffer_of(piece));
    worksheet.size += piece.size();
    stream += piece;
    sheet += texts[i];
  }
  // Confirms the setup: the joined pieces must be larger than the file buffer.
  ASSERT_GT(stream.size(), FILE_BUFFER_CAPACITY + 4);
  worksheet.text.uncompressed_length = sheet.size();
  worksheet.text.crc32 = reference_crc(sheet);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(worksheet.size, stream.size());
  EXPECT_EQ(worksheet.pieces.size(), 4u);

  TempDir dir;
  const std::string path = dir.file("pieces.xlsx");
  {
    BufferedFileWriter writer = open_or_fail(path);
    std::vector<PackageEntry> after;
    push_stored_entry(after, "after.txt", buffer_of("after the pieces"));
    // The order of calls is fixed: whole entries, then begin, any number of pieces and end for the
    // streamed one, then further entries, and finish last. Flushing and closing the file remain
    // with the writer's owner.
    PackageStream package(writer);
    for (const PackageEntry& entry : entries) ASSERT_FALSE(package.add(entry));
    ASSERT_FALSE(package.begin_streamed("xl/worksheets/sheet1.xml", false));
    for (const ByteBuffer& piece : worksheet.pieces) ASSERT_FALSE(package.append_streamed(piece));
    // Length and checksum of the text are handed over only at the end, after the last piece has
    // been appended.
    ASSERT_FALSE(package.end_streamed(worksheet.text.uncompressed_length, worksheet.text.crc32));
    ASSERT_FALSE(package.add(after[0]));
    ASSERT_FALSE(package.finish());
    ASSERT_FALSE(writer.flush());
    ASSERT_FALSE(writer.close());
  }
  const std::string file = read_file(path);
  // The start of the worksheet depends only on the five parts before it, so the additional entry
  // behind it does not disturb this layout.
  const size_t sheet_at =
      zip_layout(workbook_members(entries[3].data.size(), worksheet.size)).local_offsets[5];
  const std::string name = "xl/worksheets/sheet1.xml";
  // The local header lies ahead of the data, yet it must hold the final sizes, which are complete
  // only after the last piece.
  EXPECT_EQ(le32(file, sheet_at + 18), stream.size());
  EXPECT_EQ(le32(file, sheet_at + 22), sheet.size());
  EXPECT_EQ(file.substr(sheet_at + 30 + name.size(), stream.size()), stream);
  // The next local header must follow the stream directly, with nothing in between.
  const size_t after_at = sheet_at + 30 + name.size() + stream.size();
  EXPECT_EQ(le32(file, after_at), 0x04034B50u);
  EXPECT_EQ(file.substr(after_at + 30, 9), "after.txt");
  EXPECT_EQ(inflate_raw(stream).text, sheet);

  const std::string script =
      "import sys, zipfile, zlib\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip())\n"
      "data = z.read('xl/worksheets/sheet1.xml')\n"
      "print(len(data), zlib.crc32(data))\n"
      "print(z.read('after.txt').decode())\n";
  std::string py_out;
  // Placed after the byte checks, so those have already run where there is no shell for the
  // external reader.
  SKIP_WITHOUT_POSIX_SHELL();
  ASSERT_EQ(run_python_script(dir.file("check.py"), script, path, &py_out), 0) << py_out;
  EXPECT_EQ(py_out, "None\n" + std::to_string(sheet.size()) + " " +
                        std::to_string(reference_crc(sheet)) + "\nafter the pieces\n");
}

TEST(ZipArchive, ReadersAcceptTheArchive) {
  TempDir dir;
  const std::string path = dir.file("book.xlsx");
  const std::string sheet = testing_support::sample_xml(5000);
  write_archive(path, workbook_entries("Sheet1", sheet));

  std::string unzip_out;
  SKIP_WITHOUT_POSIX_SHELL();
  EXPECT_EQ(run_command("unzip -t '" + path + "' 2>&1", &unzip_out), 0) << unzip_out;
  EXPECT_NE(unzip_out.find("No errors detected"), std::string::npos) << unzip_out;

  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "bad = z.testzip()\n"
      "print('bad' if bad else 'ok')\n"
      "for i in z.infolist():\n"
      "    print(i.filename, i.compress_type, i.file_size, i.date_time)\n"
      "print(len(z.read('xl/worksheets/sheet1.xml')))\n";
  std::string py_out;
  ASSERT_EQ(run_python_script(dir.file("check.py"), script, path, &py_out), 0) << py_out;
  // Each line gives name, method, uncompressed size and date. Only the worksheet has method 8, and
  // the date 0x0021 reads as 1 January 1980.
  const std::string expected =
      "ok\n"
      "[Content_Types].xml 0 696 (1980, 1, 1, 0, 0, 0)\n"
      "_rels/.rels 0 300 (1980, 1, 1, 0, 0, 0)\n"
      "xl/_rels/workbook.xml.rels 0 431 (1980, 1, 1, 0, 0, 0)\n"
      "xl/workbook.xml 0 296 (1980, 1, 1, 0, 0, 0)\n"
      "xl/styles.xml 0 694 (1980, 1, 1, 0, 0, 0)\n"
      "xl/worksheets/sheet1.xml 8 " +
      std::to_string(sheet.size()) + " (1980, 1, 1, 0, 0, 0)\n" + std::to_string(sheet.size()) +
      "\n";
  EXPECT_EQ(py_out, expected);
}

TEST(ZipArchive, SameEntriesGiveIdenticalFiles) {
  TempDir dir;
  const std::string sheet = testing_support::sample_xml(100);
  write_archive(dir.file("a.xlsx"), workbook_entries("S", sheet));
  write_archive(dir.file("b.xlsx"), workbook_entries("S", sheet));
  EXPECT_EQ(read_file(dir.file("a.xlsx")), read_file(dir.file("b.xlsx")));
}

TEST(ZipArchive, WriteFailureIsReturned) {
  if (testing_support::ON_WINDOWS || !std::filesystem::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full (a Linux device)";
  }
  // The worksheet is larger than the buffer and goes straight to the file:
  // the buffered headers are written out first and that fails.
  std::vector<PackageEntry> entries;
  push_stored_entry(entries, "small.xml", buffer_of("<a/>"));
  push_stored_entry(entries, "big.bin", buffer_of(testing_support::noise(FILE_BUFFER_CAPACITY + 10)));
  // Opening the device succeeds; only writing to it fails, so the error has to come from
  // write_package.
  BufferedFileWriter writer = open_or_fail("/dev/full");
  auto error = write_package(writer, entries);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "No space left on device (os error 28)");
}

TEST(ZipArchive, HeavyArchiveBeyondFourGiB) {
  const char* heavy = std::getenv("TABWEAVE_HEAVY_TESTS");
  if (heavy == nullptr || std::string(heavy) != "1") {
    GTEST_SKIP() << "set TABWEAVE_HEAVY_TESTS=1 to write a 4 GiB archive";
  }
  // A stored entry just over 4 GiB: its sizes, the next entry's offset and
  // the central directory's start all need ZIP64.
  const size_t big = (size_t{1} << 32) + 1000;
  // Reserves the full size up front. 4096 blocks of 1 MiB bring the buffer to exactly 4 GiB, and
  // the last append adds the remaining 1000 bytes.
  ByteBuffer data(big);
  const std::string block = testing_support::noise(1 << 20, 3);
  while (data.size() + block.size() <= big) data.append(block);
  data.append(block.data(), big - data.size());
  std::vector<PackageEntry> entries;
  // Moved, so that the 4 GiB are not held in memory twice.
  push_stored_entry(entries, "big.bin", std::move(data));
  push_stored_entry(entries, "after.txt", buffer_of("after the big one"));
  TempDir dir;
  const std::string path = dir.file("big.zip");
  write_archive(path, entries);
  const std::string script =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(z.testzip())\n"
      "for i in z.infolist(): print(i.filename, i.file_size, i.header_offset)\n"
      "print(z.read('after.txt').decode())\n";
  std::string py_out;
  SKIP_WITHOUT_POSIX_SHELL();
  ASSERT_EQ(run_python_script(dir.file("check.py"), script, path, &py_out), 0) << py_out;
  // The second entry starts after the first one's 30-byte header, its seven-character name, the
  // 20-byte ZIP64 field and the data.
  EXPECT_EQ(py_out, "None\nbig.bin " + std::to_string(big) + " 0\nafter.txt 17 " +
                        std::to_string(30 + 7 + 20 + big) + "\nafter the big one\n");
}

}  // namespace
}  // namespace tabweave
