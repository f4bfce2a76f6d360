// Reading an existing package: the ZIP directory (ZIP64 end records
// included) checked against the file, corrupt archives refused naming the
// entry, parts inflated and checked, and the XML of the parts that list
// sheets scanned whatever their prefixes, attribute order and layout.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "archive_test_support.h"
#include "package_edit/sheet_name_folding.h"
#include "package_reader/part_reading.h"
#include "package_reader/relationships.h"
#include "package_reader/workbook_listing.h"
#include "package_reader/xml_scanner.h"
#include "package_reader/zip_directory.h"
#include "platform/input_file.h"
#include "zip/zip_writer.h"

namespace tabweave {
namespace {

using testing_support::le32;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// An archive of stored entries as the writer makes it, in memory.
std::string stored_archive(const std::vector<std::pair<std::string, std::string>>& parts) {
  // Each entry's CRC and size are computed before its local header is written, since the header
  // comes before the data. The same values go into a record kept for the central directory, which
  // follows the last entry.
  std::string out;
  uint64_t offset = 0;
  std::vector<CentralRecord> records;
  for (const auto& [name, text] : parts) {
    CentralRecord record;
    record.name = name;
    record.compressed_size = record.uncompressed_size = text.size();
    record.crc32 = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                               static_cast<uInt>(text.size())));
    record.local_header_offset = offset;
    ByteBuffer header(64);
    append_local_header(header, name, text.size(), text.size(), record.crc32, 0, offset);
    out.append(header.view());
    out += text;
    offset = out.size();
    records.push_back(record);
  }
  const uint64_t start = out.size();
  ByteBuffer tail(256);
  for (const CentralRecord& record : records) append_central_header(tail, record);
  // tail holds only the central headers when its size is read here, so the end records get the
  // directory's size without their own bytes.
  append_end_records(tail, records.size(), start, tail.size());
  out.append(tail.view());
  return out;
}

struct Read {
  ZipReadResult result;
  ZipDirectory directory;
};

Read read_bytes(const TempDir& dir, const std::string& bytes) {
  const std::string path = dir.file("archive.zip");
  write_file(path, bytes);
  platform::InputFile file;
  // EXPECT, because a fatal ASSERT returns without a value and GoogleTest allows it only in void
  // functions.
  EXPECT_EQ(file.open(path), 0);
  Read out;
  out.result = read_zip_directory(file, out.directory);
  return out;
}

TEST(ZipDirectory, EntriesWithTheirSpansChecksumsAndText) {
  TempDir dir;
  const std::string archive =
      stored_archive({{"[Content_Types].xml", "<Types/>"}, {"xl/a.xml", "alpha text"}});
  const std::string path = dir.file("two.zip");
  write_file(path, archive + "");
  platform::InputFile file;
  ASSERT_EQ(file.open(path), 0);
  ZipDirectory directory;
  ASSERT_EQ(read_zip_directory(file, directory).problem, ZipProblem::None);
  ASSERT_EQ(directory.entries.size(), 2u);
  const ZipEntryInfo* a = directory.find("XL/A.XML");  // part names ignore case
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name, "xl/a.xml");
  // The entry is stored, so the span at data_offset is the text itself; an offset still pointing
  // at the local header would give other bytes.
  EXPECT_EQ(archive.substr(a->data_offset, a->compressed_size), "alpha text");
  const PartText text = read_part(file, *a);
  EXPECT_TRUE(text.problem.empty());
  EXPECT_EQ(text.text, "alpha text");
}

TEST(ZipDirectory, DeflatedPartsAreInflatedAndChecked) {
  const std::string text(5000, 'x');
  std::string packed(compressBound(static_cast<uLong>(text.size())), '\0');
  z_stream stream{};
  // Negative window bits produce a raw deflate stream without the zlib header and trailer, which
  // is the form ZIP entries hold.
  ASSERT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);

  // The entry is filled in by hand and data_offset keeps its default, since the file holds nothing
  // but the packed stream.
  ZipEntryInfo entry;
  entry.name = "xl/styles.xml";
  entry.method = 8;
  entry.compressed_size = packed.size();
  entry.uncompressed_size = text.size();
  entry.crc32 = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  TempDir dir;
  write_file(dir.file("raw"), packed);
  platform::InputFile file;
  ASSERT_EQ(file.open(dir.file("raw")), 0);
  EXPECT_EQ(read_part(file, entry).text, text);
  // Flipping the lowest bit makes the expected CRC wrong while the data stays good. The second
  // flip below restores it, so the check that follows fails for the method alone.
  entry.crc32 ^= 1;
  EXPECT_NE(read_part(file, entry).problem.find("'xl/styles.xml' is damaged (its CRC-32"),
            std::string::npos);
  entry.crc32 ^= 1;
  entry.method = 12;
  EXPECT_NE(read_part(file, entry).problem.find("method 12"), std::string::npos);
}

TEST(ZipDirectory, DamagedArchivesAreRefusedNamingTheEntry) {
  const std::string good = stored_archive({{"a.xml", "aaaa"}, {"b.xml", "bbbb"}});
  const size_t central = good.find("PK\x01\x02");
  const size_t second_central = good.find("PK\x01\x02", central + 1);
  struct Case {
    const char* what;
    std::string bytes;
    ZipProblem problem;
    const char* detail;
  };
  // Overwrites bytes in place without changing the length, so the offsets recorded elsewhere in
  // the archive still hold.
  auto patched = [&](size_t at, std::string value) {
    std::string out = good;
    out.replace(at, value.size(), value);
    return out;
  };
  // In a central header the flags lie at byte 8, the compressed size at 20 and the name at 46. The
  // size patch is a C string ending at its first zero byte, so two bytes are replaced; the upper
  // two are already zero because the size was 4, and the field reads 65535. The flag patch passes
  // its length to keep the zero byte. The local header search starts at 1 to skip the one of
  // a.xml. The last 22 bytes are the end record, kept to describe a directory that is no longer
  // whole.
  const std::vector<Case> cases = {
      {"plain text", "name,value\n1,2\n", ZipProblem::NotZip, ""},
      {"empty", "", ZipProblem::NotZip, ""},
      {"OLE compound file", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
       ZipProblem::OleFile, ""},
      {"size past the directory", patched(second_central + 20, "\xFF\xFF\x00\x00"),
       ZipProblem::Corrupt, "entry 'b.xml': its data runs past"},
      {"local header gone", patched(good.find("PK\x03\x04", 1), "XX"), ZipProblem::Corrupt,
       "entry 'b.xml': its local header"},
      {"encrypted", patched(central + 8, std::string("\x01\x00", 2)), ZipProblem::Encrypted,
       "entry 'a.xml' is encrypted"},
      {"same name twice", patched(second_central + 46, "a"), ZipProblem::Corrupt,
       "entry 'a.xml' is listed twice"},
      {"directory cut", good.substr(0, central + 10) + good.substr(good.size() - 22),
       ZipProblem::Corrupt, "central directory"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Read read = read_bytes(dir, c.bytes);
    EXPECT_EQ(read.result.problem, c.problem);
    EXPECT_NE(read.result.detail.find(c.detail), std::string::npos) << read.result.detail;
  }
}

TEST(ZipDirectory, ZipEndRecordsAndATrailingComment) {
  // More entries than the classic end record counts: the ZIP64 records
  // hold the count.
  std::vector<std::pair<std::string, std::string>> parts;
  for (int i = 0; i < 70000; ++i) parts.push_back({"p" + std::to_string(i), ""});
  std::string archive = stored_archive(parts);
  ASSERT_NE(archive.find("PK\x06\x06"), std::string::npos);
  TempDir dir;
  Read read = read_bytes(dir, archive);
  ASSERT_EQ(read.result.problem, ZipProblem::None) << read.result.detail;
  EXPECT_EQ(read.directory.entries.size(), 70000u);
  EXPECT_EQ(read.directory.entries.back().name, "p69999");

  std::string commented = stored_archive({{"a.xml", "a"}});
  // The comment length is the last two bytes of an end record without a comment, low byte first,
  // so 5 goes into the low byte to match the five letters appended next. The end record is then no
  // longer at the very end of the file.
  commented[commented.size() - 2] = 5;  // comment length
  commented += "notes";
  read = read_bytes(dir, commented);
  ASSERT_EQ(read.result.problem, ZipProblem::None);
  EXPECT_EQ(read.directory.entries.size(), 1u);
}

// --- XML ---------------------------------------------------------------------

TEST(XmlScanner, TagsWithPrefixesAnyQuotesAndSkippedConstructs) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- <not/> --><x:root  xmlns:x='u' b = \"2\" a='1'>"
      "<![CDATA[<no>]]><x:child z=\"&lt;&amp;&#65;&#x42;\"/>\n</x:root>";
  XmlScanner scanner(text);
  XmlTag tag;
  // The first tag returned is the root: the XML declaration and the comment, with the tag written
  // inside it, are passed over.
  ASSERT_TRUE(scanner.next(tag));
  EXPECT_EQ(tag.kind, XmlTag::Kind::Open);
  EXPECT_EQ(tag.prefix, "x");
  EXPECT_EQ(tag.local, "root");
  ASSERT_NE(tag.find("a"), nullptr);
  EXPECT_EQ(tag.find("a")->value(), "1");
  EXPECT_EQ(tag.find("b")->raw, "2");
  EXPECT_EQ(text.substr(tag.begin, tag.end - tag.begin).back(), '>');
  ASSERT_TRUE(scanner.next(tag));
  EXPECT_EQ(tag.kind, XmlTag::Kind::Empty);
  // The self-closing child leaves the depth at 1, the open root alone.
  EXPECT_EQ(scanner.depth(), 1);
  // value() decodes named, decimal and hexadecimal references: 65 is A and 0x42 is B. raw above is
  // the text as written.
  EXPECT_EQ(tag.find("z")->value(), "<&AB");
  ASSERT_TRUE(scanner.next(tag));
  EXPECT_EQ(tag.kind, XmlTag::Kind::Close);
  // next() returns false at the end of the text and also on an error, so failed() is needed to
  // tell them apart.
  EXPECT_FALSE(scanner.next(tag));
  EXPECT_FALSE(scanner.failed());

  for (const char* bad : {"<a><b></a", "<a b=1/>", "<a", "</a>", "<a><!-- x</a>"}) {
    XmlScanner broken(bad);
    while (broken.next(tag)) {
    }
    EXPECT_TRUE(broken.failed()) << bad;
  }
}

TEST(XmlScanner, EditsKeepEveryOtherByte) {
  // Offsets refer to the original text and the edits need not come in order. Replacing [4,5) gives
  // E, the empty range at 1 inserts +, and [2,3) with no text deletes c.
  EXPECT_EQ(apply_edits("abcdef", {{4, 5, "E"}, {1, 1, "+"}, {2, 3, ""}}), "a+bdEf");
}

TEST(Relationships, TargetsResolveAgainstTheirSourcePart) {
  struct Case {
    const char* source;
    const char* target;
    const char* part;
  };
  const Case cases[] = {
      {"", "xl/workbook.xml", "xl/workbook.xml"},
      {"xl/workbook.xml", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/workbook.xml", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/worksheets/sheet1.xml", "../tables/table1.xml", "xl/tables/table1.xml"},
      {"xl/worksheets/sheet1.xml", "./../drawings/a%20b.xml", "xl/drawings/a b.xml"},
      {"book/main.xml", "sheets/s.xml#frag", "book/sheets/s.xml"},
  };
  // A target is joined to the folder of its source part: from xl/worksheets/sheet1.xml, ".." leads
  // to xl, giving xl/tables/table1.xml. A leading slash starts at the package root, %20 becomes a
  // space and the fragment is dropped.
  for (const Case& c : cases) EXPECT_EQ(resolve_target(c.source, c.target), c.part) << c.target;
  // The way back: a target for a part, which resolves to that part.
  const Case made[] = {
      {"xl/worksheets/sheet1.xml", "../tables/table1.xml", "xl/tables/table1.xml"},
      {"xl/workbook.xml", "worksheets/sheet2.xml", "xl/worksheets/sheet2.xml"},
      {"xl/worksheets/deep/s.xml", "../../tables/t.xml", "xl/tables/t.xml"},
      {"xl/work/s.xml", "../workbook/t.xml", "xl/workbook/t.xml"},
      {"sheet.xml", "xl/tables/table1.xml", "xl/tables/table1.xml"},
      {"xl/s.xml", "tables/100%25.xml", "xl/tables/100%.xml"},
  };
  // Folders are compared as whole names: xl/work and xl/workbook share only xl, although their
  // text matches further. A percent sign in a part name is written as %25 so that resolving gives
  // the sign back.
  for (const Case& c : made) {
    EXPECT_EQ(relative_target(c.source, c.part), c.target) << c.part;
    EXPECT_EQ(resolve_target(c.source, relative_target(c.source, c.part)), c.part) << c.part;
  }
  EXPECT_EQ(relationships_part_of("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
  EXPECT_EQ(relationships_part_of(""), "_rels/.rels");

  const std::string rels =
      "<Relationships xmlns=\"u\"><Relationship Target=\"book/main.xml\" "
      "Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\" Id=\"r1\"/>"
      "<Relationship Id=\"r2\" Type=\"t/hyperlink\" Target=\"http://x\" TargetMode=\"External\"/>"
      "</Relationships>";
  const std::optional<RelationshipsPart> parsed = parse_relationships(rels, "");
  ASSERT_TRUE(parsed);
  const Relationship* office = parsed->find_kind("officeDocument");
  ASSERT_NE(office, nullptr);
  EXPECT_EQ(office->part, "book/main.xml");
  EXPECT_EQ(parsed->find_id("r2")->external, true);
  EXPECT_EQ(parsed->find_kind("hyperlink"), nullptr);  // external targets are no parts
  // close_begin is the offset of the closing tag, the place before which a further relationship
  // can be inserted.
  EXPECT_EQ(rels.substr(parsed->close_begin), "</Relationships>");
}

TEST(WorkbookListing, SheetsNamesAndWhereNewOnesGo) {
  const std::string text =
      "<x:workbook xmlns:x=\"m\" xmlns:rel=\"http://r\"><x:bookViews><x:workbookView "
      "activeTab=\"1\"/></x:bookViews><x:sheets>"
      "<x:sheet rel:id=\"rId1\" sheetId=\"4\" name=\"a &amp; b\"/>"
      "<x:sheet name=\"Two\" sheetId=\"9\" rel:id=\"rId7\"></x:sheet></x:sheets>"
      "<x:definedNames><x:definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" "
      "hidden=\"1\">Two!$A$1</x:definedName><x:definedName name=\"mine\">a!$B$2"
      "</x:definedName></x:definedNames><x:calcPr/></x:workbook>";
  const std::optional<WorkbookListing> listing = list_workbook(text);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->prefix, "x");
  EXPECT_EQ(listing->relationship_prefix, "rel");
  EXPECT_EQ(listing->relationship_namespace, "http://r");
  EXPECT_EQ(listing->active_tab, 1u);
  ASSERT_EQ(listing->sheets.size(), 2u);
  EXPECT_EQ(listing->sheets[0].name, "a & b");
  EXPECT_EQ(listing->sheets[1].sheet_id, 9u);
  EXPECT_EQ(listing->sheets[1].relationship_id, "rId7");
  // The name span covers the escaped text between the quotes, so it is longer here than the
  // decoded name: nine characters against five.
  EXPECT_EQ(text.substr(listing->sheets[0].name_begin,
                        listing->sheets[0].name_end - listing->sheets[0].name_begin),
            "a &amp; b");
  EXPECT_EQ(text.substr(listing->sheets_close, 10), "</x:sheets");
  ASSERT_EQ(listing->names.size(), 2u);
  // local_sheet is the position in the sheet list, counted from 0, and not the sheetId, which is 9
  // for that sheet. It is empty for a name that belongs to the whole workbook.
  EXPECT_EQ(listing->names[0].local_sheet, 1u);
  EXPECT_FALSE(listing->names[1].local_sheet);
  EXPECT_EQ(text.substr(listing->names[1].begin, listing->names[1].end - listing->names[1].begin),
            "<x:definedName name=\"mine\">a!$B$2</x:definedName>");
  ASSERT_TRUE(listing->calc_begin);
  EXPECT_EQ(*listing->calc_begin, listing->names_end);
  // calc_name_end stops after the element name, before the slash, so an attribute could be
  // inserted there.
  EXPECT_EQ(listing->calc_name_end - *listing->calc_begin, std::string("<x:calcPr").size());
  EXPECT_FALSE(listing->full_calc_on_load);
  EXPECT_FALSE(list_workbook("<workbook><bookViews/></workbook>"));

  const std::string calc =
      "<workbook><sheets><sheet name=\"a\" r:id=\"r\"/></sheets>"
      "<calcPr calcId=\"1\" fullCalcOnLoad=\"0\"/></workbook>";
  const std::optional<WorkbookListing> with_calc = list_workbook(calc);
  ASSERT_TRUE(with_calc);
  ASSERT_TRUE(with_calc->calc_begin);
  EXPECT_EQ(calc.substr(*with_calc->calc_begin, with_calc->calc_name_end - *with_calc->calc_begin),
            "<calcPr");
  EXPECT_FALSE(with_calc->full_calc_on_load);
  // The flag is false here as in the first text, but the attribute exists, so its value has an
  // offset and can be overwritten in place.
  ASSERT_TRUE(with_calc->full_calc_value);
  EXPECT_EQ(calc.substr(*with_calc->full_calc_value, 1), "0");
}

TEST(SheetNameFolding, CaseIgnoredInLatinGreekAndCyrillic) {
  EXPECT_EQ(fold_sheet_name("Feb"), fold_sheet_name("fEB"));
  EXPECT_EQ(fold_sheet_name("ÄRGER"), fold_sheet_name("ärger"));
  EXPECT_EQ(fold_sheet_name("ŁÓDŹ"), fold_sheet_name("łódź"));
  EXPECT_EQ(fold_sheet_name("ΣΙΓΜΑ"), fold_sheet_name("σιγμα"));
  // Ё and ё are 0x50 apart while the other Cyrillic letters here are 0x20 apart, so one offset
  // does not cover the alphabet.
  EXPECT_EQ(fold_sheet_name("ДАННЫЕ Ё"), fold_sheet_name("данные ё"));
  // U+00D7 and U+00F7 are 0x20 apart, like the Latin-1 case pairs around them, but they are signs
  // and not one letter in two cases.
  EXPECT_NE(fold_sheet_name("a×b"), fold_sheet_name("a÷b"));
  EXPECT_EQ(fold_sheet_name("表1"), "表1");
}

}  // namespace
}  // namespace tabweave
