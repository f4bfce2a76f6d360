/*
 * Tests the XML that opens a worksheet and the single compressed piece written for a sheet without
 * data rows. The head is built first, from column and row counts, a header flag and the header
 * names, and is compared with reference text and with literal cells. Its bytes are then handed to
 * the compression step, which adds the tail itself, so the inflated result is checked against head
 * and tail together. Two tests swap the compressor factory to see how output is collected and how
 * an error is reported.
 */
#include "workbook/sheet_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/internal_fault.h"
#include "pipeline/chunk_worker.h"
#include "workbook_test_support.h"

namespace tabweave {
namespace {

using testing_support::CompressorFactoryGuard;
using testing_support::CopyingStats;
using testing_support::inflate_raw;
using testing_support::reference_crc;
using testing_support::reference_sheet_head;
using testing_support::reference_sheet_start;
using testing_support::reference_sheet_tail;

struct DimensionCase {
  uint64_t columns;
  uint64_t rows;
  bool header;
  // The last row is the data rows plus one for a header, and an empty sheet still gets A1:A1.
  // Column letters count without a zero, so 26 is Z, 28 is AB and 16384 is XFD; 1048575 rows and a
  // header end at row 1048576.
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
    EXPECT_EQ(head.view(), reference_sheet_head(c.columns, c.rows, names)) << c.dimension;
    EXPECT_NE(head.view().find("<dimension ref=\"" + std::string(c.dimension) + "\"/>"),
              std::string::npos)
        << c.dimension;
  }
}

TEST(SheetFraming, HeaderRowForThreeColumns) {
  ByteBuffer head = build_sheet_head(3, 10, true, {"a", "b", "c"});
  EXPECT_EQ(head.view(),
            reference_sheet_start("A1:C11") +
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
  // A plain space at either end needs xml:space, while a tab, a newline or an inner space does
  // not. A removed control byte beside the space changes nothing: the cell still holds one space
  // and the attribute. The case with an embedded zero byte passes its length 5, since a C string
  // would end there.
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
    EXPECT_EQ(head.view(), reference_sheet_start("A1:A1") + "<row r=\"1\">" + c.cell + "</row>")
        << "name: " << c.name;
  }
}

TEST(SheetFraming, HeaderLettersFollowPosition) {
  std::vector<std::string> names(28);
  // Names count from 0, so n25 is the 26th column, Z, and n26 starts the two-letter columns at AA.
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
  const std::string expected = reference_sheet_head(2, 0, {"alpha", " beta"}) + reference_sheet_tail();
  for (uint32_t level = 1; level <= 9; ++level) {
    ChunkResult piece = compress_single_piece(head.view(), level);
    const auto inflated = inflate_raw(piece.compressed.view());
    EXPECT_EQ(inflated.text, expected) << level;
    EXPECT_TRUE(inflated.ended) << level;
    // Length and CRC cover the uncompressed text including the tail, not the compressed bytes.
    EXPECT_EQ(piece.xml_len, expected.size());
    EXPECT_EQ(piece.crc.length, expected.size());
    EXPECT_EQ(piece.crc.value, reference_crc(expected));
  }
}

TEST(SheetFraming, SinglePieceOfSheetWithoutColumns) {
  ByteBuffer head = build_sheet_head(0, 0, false, {});
  ChunkResult piece = compress_single_piece(head.view(), 6);
  EXPECT_EQ(inflate_raw(piece.compressed.view()).text, reference_sheet_start("A1:A1") + reference_sheet_tail());
}

TEST(SheetFraming, SinglePieceCollectsEveryByteInKiloByteSteps) {
  // The counters are static, so values left by an earlier use would spoil the checks below unless
  // they are cleared.
  CopyingStats::reset();
  CompressorFactoryGuard guard(testing_support::make_copying_compressor);
  // A long header makes the piece several kilobytes.
  std::vector<std::string> names(200, std::string(40, 'h'));
  ByteBuffer head = build_sheet_head(200, 0, true, names);
  ChunkResult piece = compress_single_piece(head.view(), 1);
  // This compressor's output is the input followed by END!, so a byte lost or repeated between
  // steps shows in the comparison. 200 names of 40 letters make at least 8000 bytes, which is why
  // more than two calls are expected.
  EXPECT_EQ(piece.compressed.view(), std::string(head.view()) + reference_sheet_tail() + "END!");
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
