#include "writer/sheet_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writer/internal_fault.h"
#include "workbook_test_support.h"

namespace tabweave {
namespace {

using testing_support::CompressorFactoryGuard;
using testing_support::CopyingStats;
using testing_support::raw_inflate;
using testing_support::reference_crc;

const std::string MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string head_prefix(const std::string& dimension) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"" + MAIN_NS + "\" xmlns:r=\"" + REL_NS + "\">"
         "<dimension ref=\"" + dimension + "\"/>"
         "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
         "<sheetFormatPr defaultRowHeight=\"15\"/>"
         "<sheetData>";
}

TEST(SheetFraming, NamespaceLengths) {
  ASSERT_EQ(MAIN_NS.size(), 57u);
  ASSERT_EQ(REL_NS.size(), 67u);
}

TEST(SheetFraming, TailIsExact) {
  EXPECT_EQ(SHEET_TAIL.size(), 112u);
  EXPECT_EQ(SHEET_TAIL,
            "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
            "header=\"0.3\" footer=\"0.3\"/></worksheet>");
}

struct DimensionCase {
  uint64_t columns;
  uint64_t rows;
  bool header;
  const char* dimension;
};

TEST(SheetFraming, DimensionReference) {
  const DimensionCase cases[] = {
      {3, 10, true, "A1:C11"},
      {3, 0, true, "A1:C1"},
      {0, 0, false, "A1:A1"},
      {16384, 1048575, true, "A1:XFD1048576"},
      {1, 5, false, "A1:A5"},
      {28, 0, false, "A1:AB1"},
      {26, 1048575, false, "A1:Z1048575"},
  };
  for (const DimensionCase& c : cases) {
    std::vector<std::string> names;
    if (c.header) names.assign(c.columns, "n");
    ByteBuffer head = build_sheet_head(c.columns, c.rows, c.header, names);
    const std::string expected = head_prefix(c.dimension);
    ASSERT_GE(head.size(), expected.size()) << c.dimension;
    EXPECT_EQ(head.view().substr(0, expected.size()), expected) << c.dimension;
    if (!c.header) {
      EXPECT_EQ(head.view(), expected) << c.dimension;
    }
  }
}

TEST(SheetFraming, FixedPieceLengths) {
  ByteBuffer head = build_sheet_head(0, 0, false, {});
  // 56 + worksheet open (18+57+11+67+2) + dimension (22+2) + 72 + 38 + 11
  EXPECT_EQ(head.size(), 56u + 155u + 24u + 72u + 38u + 11u);
}

TEST(SheetFraming, HeaderRowForThreeColumns) {
  ByteBuffer head = build_sheet_head(3, 10, true, {"a", "b", "c"});
  EXPECT_EQ(head.view(),
            head_prefix("A1:C11") +
                "<row r=\"1\">"
                "<c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>"
                "<c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c>"
                "<c r=\"C1\" t=\"inlineStr\"><is><t>c</t></is></c>"
                "</row>");
}

struct NameCase {
  std::string name;
  std::string cell;  // expected cell in column A
};

TEST(SheetFraming, HeaderNames) {
  const std::string plain = "<c r=\"A1\" t=\"inlineStr\"><is><t>";
  const std::string keep = "<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
  const std::string close = "</t></is></c>";
  const NameCase cases[] = {
      {"x", plain + "x" + close},
      {" lead", keep + " lead" + close},
      {"trail ", keep + "trail " + close},
      {" ", keep + " " + close},
      {"\tlead", plain + "\tlead" + close},
      {"trail\t", plain + "trail\t" + close},
      {"\nx\r", plain + "\nx&#13;" + close},
      {"id_x0041_", plain + "id_x005F_x0041_" + close},
      {"", plain + close},
      {"a<b & \"c\"", plain + "a&lt;b &amp; &quot;c&quot;" + close},
      {"it's >", plain + "it&apos;s &gt;" + close},
      {"x\x01y\x1F", plain + "xy" + close},
      {"\x01\x1F", plain + close},
      {std::string("\x00\x08\x0B\x0C\x0E", 5), plain + close},
      {" \x01", keep + " " + close},
      {"\x01 ", keep + " " + close},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", plain + "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC" + close},
  };
  for (const NameCase& c : cases) {
    ByteBuffer head = build_sheet_head(1, 0, true, {c.name});
    EXPECT_EQ(head.view(), head_prefix("A1:A1") + "<row r=\"1\">" + c.cell + "</row>")
        << "name: " << c.name;
  }
}

TEST(SheetFraming, HeaderLettersFollowPosition) {
  std::vector<std::string> names(28);
  for (size_t i = 0; i < names.size(); ++i) names[i] = "n" + std::to_string(i);
  ByteBuffer head = build_sheet_head(28, 2, true, names);
  const std::string view(head.view());
  EXPECT_NE(view.find("<c r=\"Z1\" t=\"inlineStr\"><is><t>n25</t></is></c>"
                      "<c r=\"AA1\" t=\"inlineStr\"><is><t>n26</t></is></c>"
                      "<c r=\"AB1\" t=\"inlineStr\"><is><t>n27</t></is></c></row>"),
            std::string::npos);
  EXPECT_NE(view.find("<dimension ref=\"A1:AB3\"/>"), std::string::npos);
}

TEST(SheetFraming, SinglePieceInflatesToHeadAndTailAtEveryLevel) {
  ByteBuffer head = build_sheet_head(2, 0, true, {"alpha", " beta"});
  const std::string expected = std::string(head.view()) + std::string(SHEET_TAIL);
  for (uint32_t level = 1; level <= 9; ++level) {
    ChunkResult piece = compress_single_piece(head.view(), level);
    bool complete = false;
    EXPECT_EQ(raw_inflate(piece.compressed.view(), &complete), expected) << level;
    EXPECT_TRUE(complete) << level;
    EXPECT_EQ(piece.xml_len, expected.size());
    EXPECT_EQ(piece.crc.length, expected.size());
    EXPECT_EQ(piece.crc.value, reference_crc(expected));
  }
}

TEST(SheetFraming, SinglePieceOfSheetWithoutColumns) {
  ByteBuffer head = build_sheet_head(0, 0, false, {});
  ChunkResult piece = compress_single_piece(head.view(), 6);
  EXPECT_EQ(raw_inflate(piece.compressed.view()), head_prefix("A1:A1") + std::string(SHEET_TAIL));
}

TEST(SheetFraming, SinglePieceCollectsEveryByteInKiloByteSteps) {
  CopyingStats::reset();
  CompressorFactoryGuard guard(testing_support::make_copying_compressor);
  // A long header makes the piece several kilobytes.
  std::vector<std::string> names(200, std::string(40, 'h'));
  ByteBuffer head = build_sheet_head(200, 0, true, names);
  ChunkResult piece = compress_single_piece(head.view(), 1);
  EXPECT_EQ(piece.compressed.view(), std::string(head.view()) + std::string(SHEET_TAIL) + "END!");
  EXPECT_GE(CopyingStats::min_offered.load(), 1024u);
  EXPECT_GT(CopyingStats::calls.load(), 2u);
}

TEST(SheetFraming, SinglePieceCompressorErrorIsInternalFault) {
  CompressorFactoryGuard guard(testing_support::make_failing_compressor);
  ByteBuffer head = build_sheet_head(1, 0, true, {"a"});
  try {
    compress_single_piece(head.view(), 6);
    FAIL() << "expected InternalFault";
  } catch (const InternalFault& fault) {
    EXPECT_STREQ(fault.what(), "compress empty sheet failed");
  }
}

}  // namespace
}  // namespace tabweave
