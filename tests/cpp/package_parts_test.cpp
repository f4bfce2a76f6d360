/*
 * Checks the small XML parts of a workbook package byte for byte. One helper generates the parts
 * for a model with a single sheet named Sheet1, another generates the workbook part for a name the
 * test chooses, and both turn buffers into strings that can be compared and split. Fixed lengths,
 * line counts and CRCs catch a changed byte, while the literal lines and the expected workbook
 * text show where the format moved.
 */
#include "workbook/package_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive_test_support.h"
#include "one_sheet_parts.h"
#include "workbook/workbook_model.h"
#include "workbook/workbook_parts.h"

namespace tabweave {
namespace {

using testing_support::reference_crc;

// Copies the bytes out, so the result stays valid after a temporary buffer is gone.
std::string text_of(const ByteBuffer& buffer) { return std::string(buffer.view()); }

// The parts the writer generates for a one-sheet workbook.
struct OneSheetParts {
  std::string content_types;
  std::string workbook_rels;
  std::string styles;
};

OneSheetParts one_sheet_parts() {
  const WorkbookModel model = model_named({"Sheet1"});
  return {text_of(generate_content_types(model)), text_of(generate_workbook_rels(model)),
          text_of(generate_styles(model))};
}

std::string workbook_part(const std::string& name) {
  return text_of(generate_workbook_xml(model_named({name})));
}

// Splits at each newline and keeps what follows the last one, even when it is empty. Text without
// a final newline therefore gives one more line than it has newlines, and a final newline would
// add an empty last line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

const char* const DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

struct FixedPart {
  const char* name;
  // A view, so the string behind it must outlive the entry; the test keeps `generated` alive for
  // that.
  std::string_view text;
  size_t length;
  uint32_t crc;
  size_t lines;
};

TEST(PackageParts, OneSheetPartsHaveTheirLengthsAndChecksums) {
  const OneSheetParts generated = one_sheet_parts();
  const FixedPart parts[] = {
      {"content types", generated.content_types, 696, 0x42E66CF9, 8},
      {"package relationships", ROOT_RELS_XML, 300, 0x2EF4875D, 4},
      {"workbook relationships", generated.workbook_rels, 431, 0x3C1ED339, 5},
      {"styles", generated.styles, 694, 0x975110A9, 9},
  };
  for (const FixedPart& part : parts) {
    SCOPED_TRACE(part.name);
    EXPECT_EQ(part.text.size(), part.length);
    EXPECT_EQ(reference_crc(part.text), part.crc);
    EXPECT_EQ(part.text.find('\r'), std::string_view::npos);
    EXPECT_NE(part.text.back(), '\n');
    const auto lines = lines_of(part.text);
    EXPECT_EQ(lines.size(), part.lines);
    EXPECT_EQ(lines.front(), DECLARATION);
    // The loop variable is unsigned because a signed char of 0x80 or more would be negative and
    // pass this comparison.
    for (unsigned char c : part.text) EXPECT_LT(c, 0x80);
  }
}

TEST(PackageParts, RelationshipLinesNameTheirTargets) {
  // Index 0 is the XML declaration, so the root element is at index 1 and the entries follow it.
  const auto root = lines_of(ROOT_RELS_XML);
  EXPECT_EQ(root[1],
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
            "relationships\">");
  EXPECT_EQ(root[2],
            "  <Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>");
  EXPECT_EQ(root[3], "</Relationships>");
  const OneSheetParts generated = one_sheet_parts();
  const auto workbook = lines_of(generated.workbook_rels);
  EXPECT_EQ(workbook[3],
            "  <Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/styles\" Target=\"styles.xml\"/>");
  const auto types = lines_of(generated.content_types);
  EXPECT_EQ(types[1],
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">");
  EXPECT_EQ(types[4],
            "  <Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>");
}

// The workbook part naming one sheet, whose escaped name is `written`.
std::string workbook_text(const std::string& written) {
  return std::string(DECLARATION) +
         "\n<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
         "  <sheets>\n"
         "    <sheet name=\"" +
         written +
         "\" sheetId=\"1\" r:id=\"rId1\"/>\n"
         "  </sheets>\n"
         "</workbook>";
}

TEST(PackageParts, WorkbookPartForDefaultAndEmptyNames) {
  const std::string sheet1 = workbook_part("Sheet1");
  EXPECT_EQ(sheet1, workbook_text("Sheet1"));
  EXPECT_EQ(sheet1.size(), 296u);
  EXPECT_EQ(reference_crc(sheet1), 0x4D06C3D5u);

  const std::string empty = workbook_part("");
  EXPECT_EQ(empty, workbook_text(""));
  EXPECT_EQ(empty.size(), 290u);
  EXPECT_EQ(reference_crc(empty), 0xF0933782u);
}

TEST(PackageParts, SheetNameIsEscapedAndOtherwiseKept) {
  const struct {
    std::string name;
    std::string written;
  } cases[] = {
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"x\x01y\x1Fz", "xyz"},
      {"t\tl\nc\r", "t\tl\nc&#13;"},
      {"_x0041_", "_x005F_x0041_"},
      {"with/slash[and]bracket", "with/slash[and]bracket"},
      {std::string(100, 'n'), std::string(100, 'n')},
      {"Bl\xC3\xA4tter \xE6\x97\xA5\xE6\x9C\xAC", "Bl\xC3\xA4tter \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  // Tab and newline stay raw but CR becomes a reference, the other control bytes vanish, and a
  // name of 100 characters is not shortened.
  for (const auto& c : cases) {
    const std::string part = workbook_part(c.name);
    EXPECT_EQ(part, workbook_text(c.written));
    // 290 is the size with an empty name, 296 less the six characters of Sheet1. The first case
    // writes 31 characters, so its part has 321 bytes.
    EXPECT_EQ(part.size(), 290 + c.written.size());
  }
}

}  // namespace
}  // namespace tabweave
