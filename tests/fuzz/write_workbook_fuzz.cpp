// The whole writer on small random tables: write the workbook to a scratch
// file, read the ZIP back, inflate the worksheet and check that every part
// is well-formed XML (by the strict checker here and by libxml2) and that
// the sheet holds exactly the expected header and cells.
#include <libxml/parser.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../cpp/one_sheet_write.h"
#include "fuzz_oracles.h"
#include "writer/write_workbook.h"

using namespace tabweave;
using namespace tabweave::fuzz;

namespace {

// One scratch directory per process, in memory when /dev/shm exists.
const std::string& scratch_dir() {
  // The lambda runs only on the first call, so later inputs in the same process reuse the
  // directory it made.
  static const std::string dir = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/tabweave-fuzz-XXXXXX"
                                                         : "/tmp/tabweave-fuzz-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and pattern
    // then holds the real directory name.
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    return pattern;
  }();
  return dir;
}

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read the written file");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two parsers judge the same text, but only the tree from XmlParser is returned. The libxml2
// document serves as a verdict and is freed at once.
XmlElement parse_part(const std::string& name, const std::string& text) {
  XmlElement root;
  const std::string err = XmlParser(text, true).document(&root);
  expect(err.empty(), name + " is not well-formed: " + err, text);
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), name.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  expect(doc != nullptr, name + " is rejected by libxml2", text);
  xmlFreeDoc(doc);
  return root;
}

// Looks at direct children only and returns the first match, or null if there is none. The pointer
// refers into parent, so it is usable only while that tree lives.
const XmlElement* child(const XmlElement& parent, const std::string& name) {
  for (const XmlElement& c : parent.children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Each name is wrapped in a text column of one row, so check_cell can judge header cells as it
// does data cells. Cell i is looked up at row 0 of that column but must carry a reference ending
// in 1.
void check_header(const XmlElement& row, const std::vector<std::string>& names) {
  expect(row.name == "row" && row.attributes.size() == 1 && *row.attribute("r") == "1",
         "header row is not <row r=\"1\">");
  expect(row.children.size() == names.size(), "header cell count differs");
  for (size_t i = 0; i < names.size(); ++i) {
    TextCells cells;
    cells.push(names[i]);
    const Column as_text = Column::of_text(std::move(cells));
    const std::string err = check_cell(row.children[i], as_text, 0, reference_letters(i) + "1");
    expect(err.empty(), "header: " + err, names[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

// The input bytes are consumed in the order of the calls below, so moving or adding one changes
// what existing corpus inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // Small chunks cut even these small tables into many pieces; the thread
  // count must not matter.
  WriteOptions options;
  options.threads = in.ConsumeIntegralInRange<uint32_t>(1, 4);
  options.chunk_bound_target = in.ConsumeIntegralInRange<uint64_t>(1, 4096);
  // One branch stays within 1 to 9. The other takes any 32-bit value with its lowest bit set, so 0
  // becomes 1 and 10 becomes 11, and zero is never passed.
  const uint32_t level = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(1, 9)
                                          : in.ConsumeIntegral<uint32_t>() | 1u;
  const std::string sheet = make_valid_utf8(in.ConsumeRandomLengthString(31));
  const bool header = in.ConsumeBool();
  FuzzTable table = fuzz_table(in, 6, 40, 24);
  std::vector<std::string> names;
  // One name is made per column, so a table without columns leaves names empty even when header is
  // true.
  if (header) {
    for (size_t i = 0; i < table.columns.size(); ++i) names.push_back(fuzz_text(in, 12));
  }

  const std::string path = scratch_dir() + "/book.xlsx";
  std::optional<WriteError> error = write_workbook(path, sheet, names, table.columns, level, options);
  expect(!error.has_value(), "write_workbook failed: " + (error ? error->display() : ""));
  const std::string file = read_whole(path);
  // The contents are already in memory, and the next input writes to the same path.
  unlink(path.c_str());

  const std::vector<ZipEntry> entries = read_zip(file);
  static const char* const NAMES[] = {"[Content_Types].xml", "_rels/.rels",
                                      "xl/_rels/workbook.xml.rels", "xl/workbook.xml",
                                      "xl/styles.xml", "xl/worksheets/sheet1.xml"};
  // The count is settled before the loop indexes entries by position.
  expect(entries.size() == 6, "the package does not hold six entries");
  std::string sheet_xml;
  for (size_t i = 0; i < 6; ++i) {
    const ZipEntry& e = entries[i];
    expect(e.name == NAMES[i], "entry " + std::to_string(i) + " is " + e.name);
    // Method 8 is deflate. The size and CRC-32 in a ZIP entry describe the uncompressed bytes, so
    // the checks below use text, not e.data.
    std::string text = e.method == 8 ? inflate_all(e.data) : e.data;
    // Only the worksheet, at index 5, has to be deflated; the other five must be stored.
    expect(e.method == (i == 5 ? 8 : 0), "wrong method for " + e.name);
    expect(text.size() == e.uncompressed_size, "uncompressed size of " + e.name + " differs");
    expect(zlib_crc32(text) == e.crc, "CRC-32 of " + e.name + " differs");
    const XmlElement root = parse_part(e.name, text);
    if (i == 3) {
      const XmlElement* sheets = child(root, "sheets");
      expect(sheets != nullptr && sheets->children.size() == 1, "workbook without one sheet");
      const std::string* name = sheets->children[0].attribute("name");
      expect(name != nullptr && *name == reference_unescaped(sheet),
             "sheet name reads back differently", text);
    }
    // The move comes last because it empties text, which the checks above still read.
    if (i == 5) sheet_xml = std::move(text);
  }

  XmlElement ws;
  // The tree built in the loop is gone, so the worksheet is parsed again. The result is not tested
  // because parse_part has already checked this same text.
  XmlParser(sheet_xml, true).document(&ws);
  const uint64_t column_count = std::max(names.size(), table.columns.size());
  // This follows names rather than the header flag, so a header requested for zero columns counts
  // as no row.
  const size_t header_rows = names.empty() ? 0 : 1;
  // An empty sheet still reports row 1. Three columns with five data rows and a header give
  // last_row 6 and the range A1:C6.
  const uint64_t last_row = std::max<uint64_t>(1, table.row_count + header_rows);
  const XmlElement* dimension = child(ws, "dimension");
  const std::string want_ref =
      "A1:" + reference_letters(column_count == 0 ? 0 : column_count - 1) + std::to_string(last_row);
  expect(dimension != nullptr && *dimension->attribute("ref") == want_ref,
         "dimension is not " + want_ref, sheet_xml);
  const XmlElement* sheet_data = child(ws, "sheetData");
  expect(sheet_data != nullptr, "worksheet without sheetData");
  // The exact count also covers the indexing of children below.
  expect(sheet_data->children.size() == header_rows + table.row_count, "row count differs", sheet_xml);
  if (header_rows == 1) check_header(sheet_data->children[0], names);
  // Here r counts data rows from 0, while sheet rows count from 1. With a header, r = 0 is child 1
  // and sheet row 2; without one it is child 0 and row 1.
  for (uint64_t r = 0; r < table.row_count; ++r) {
    const std::string err = check_row(sheet_data->children[header_rows + r], r,
                                      static_cast<uint32_t>(r + 1 + header_rows), table.columns);
    expect(err.empty(), err, sheet_xml);
  }
  return 0;
}
