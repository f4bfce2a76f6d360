/*
 * Compares the XML parts of a generated workbook, as exact text, with literals and with the fixed
 * one-sheet parts, and pins how a style registry numbers formats. The first two tests build a
 * model from sheet names and pass it to the part generators. The others register formats in a
 * registry, and some then render it as a style sheet and look at the text. Indices and ids follow
 * the order of registration, so each of those tests starts with its own registry and the order of
 * its calls matters.
 */
#include "workbook/workbook_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "one_sheet_parts.h"
#include "common/internal_fault.h"
#include "workbook/package_parts.h"
#include "workbook/style_registry.h"

namespace tabweave {
namespace {

// Kept as an array, not a pointer, because a later check takes its length with sizeof.
const char DECLARATION[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char WORKSHEET_TYPE[] =
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"";
// The relationship kind, "worksheet" or "styles", is appended to this to form a full Type value.
const char REL_PREFIX[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// One sheet with the plain format is what the one-sheet routine has always
// written: the generated parts must be its fixed parts byte for byte.
TEST(WorkbookParts, OneSheetGivesTheFixedParts) {
  // The names cover an empty one, characters XML must escape, and a two-byte UTF-8 letter. Only
  // the workbook part is compared with text built from the name; the other three must equal the
  // same constants for each name.
  for (const std::string name : {"Sheet1", "", "a&b<c>\"'", "Bl\xC3\xA4tter"}) {
    SCOPED_TRACE(name);
    const WorkbookModel model = model_named({name});
    EXPECT_EQ(generate_content_types(model).view(), CONTENT_TYPES_XML);
    EXPECT_EQ(generate_workbook_rels(model).view(), WORKBOOK_RELS_XML);
    EXPECT_EQ(generate_workbook_xml(model).view(), build_workbook_xml(name).view());
    EXPECT_EQ(generate_styles(model).view(), STYLES_XML);
  }
  // Sheet indices count from 0 but entry names from 1.
  EXPECT_EQ(worksheet_entry_name(0), "xl/worksheets/sheet1.xml");
}

TEST(WorkbookParts, SeveralSheetsAreListedInOrder) {
  const WorkbookModel model = model_named({"first", "x<y", "third"});
  EXPECT_EQ(worksheet_entry_name(2), "xl/worksheets/sheet3.xml");
  EXPECT_EQ(worksheet_entry_name(11), "xl/worksheets/sheet12.xml");

  const std::string types(generate_content_types(model).view());
  // End of the last match. Each search starts here, so a sheet line that comes before its
  // predecessor is not found.
  size_t at = 0;
  for (int i = 1; i <= 3; ++i) {
    const std::string line = "  <Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
                             ".xml\" " + WORKSHEET_TYPE + "/>\n";
    const size_t found = types.find(line, at);
    // Must stop the test on failure: the next line would otherwise compute a position from npos.
    ASSERT_NE(found, std::string::npos) << line;
    at = found + line.size();
  }
  EXPECT_EQ(types.find("/xl/worksheets/sheet4.xml"), std::string::npos);
  // The styles come after the last sheet, the workbook before the first.
  EXPECT_LT(types.find("/xl/workbook.xml"), types.find("sheet1.xml"));
  EXPECT_GT(types.find("/xl/styles.xml"), at - 1);

  const std::string rels(generate_workbook_rels(model).view());
  for (int i = 1; i <= 3; ++i) {
    // Sheet i has the relationship id rId i, the same id the workbook part refers to below.
    // Targets have no "xl/" prefix, unlike the entry names.
    const std::string line = "  <Relationship Id=\"rId" + std::to_string(i) + "\" Type=\"" +
                             REL_PREFIX + "worksheet\" Target=\"worksheets/sheet" +
                             std::to_string(i) + ".xml\"/>\n";
    EXPECT_NE(rels.find(line), std::string::npos) << line;
  }
  // The styles take the first id after the sheets, so three sheets give rId4. Including the
  // closing tag in the text proves that this relationship is the last.
  EXPECT_NE(rels.find(std::string("  <Relationship Id=\"rId4\" Type=\"") + REL_PREFIX +
                      "styles\" Target=\"styles.xml\"/>\n</Relationships>"),
            std::string::npos);

  const std::string workbook(generate_workbook_xml(model).view());
  // The subtraction drops the terminating NUL that sizeof counts.
  EXPECT_EQ(workbook.substr(0, sizeof DECLARATION - 1), DECLARATION);
  // One unbroken text, so order, numbering and the escaped "x<y" are checked together and nothing
  // can stand between the sheets.
  EXPECT_NE(workbook.find("  <sheets>\n"
                          "    <sheet name=\"first\" sheetId=\"1\" r:id=\"rId1\"/>\n"
                          "    <sheet name=\"x&lt;y\" sheetId=\"2\" r:id=\"rId2\"/>\n"
                          "    <sheet name=\"third\" sheetId=\"3\" r:id=\"rId3\"/>\n"
                          "  </sheets>\n</workbook>"),
            std::string::npos);
}

TEST(StyleRegistry, HandsOutOneIndexPerFormat) {
  StyleRegistry styles;
  // A new registry already holds the plain format at index 0, which is why General below adds
  // nothing and DateTime gets 1.
  EXPECT_EQ(styles.formats().size(), 1u);
  EXPECT_EQ(styles.number_format(NumberFormat::General), 0u);
  EXPECT_EQ(styles.number_format(NumberFormat::DateTime), 1u);
  EXPECT_EQ(styles.number_format(NumberFormat::Date), 2u);
  // Asking again returns the index from the first request, even with Date registered in between.
  EXPECT_EQ(styles.number_format(NumberFormat::DateTime), 1u);
  CellFormat header;
  header.font.bold = true;
  header.horizontal = HorizontalAlignment::Center;
  EXPECT_EQ(styles.index_of(header), 3u);
  EXPECT_EQ(styles.index_of(header), 3u);
  EXPECT_EQ(styles.formats().size(), 4u);
  // The default font and the bold one. The header has no number format of its own, so the list
  // below holds just the date-time and date codes.
  EXPECT_EQ(styles.fonts().size(), 2u);
  EXPECT_EQ(styles.number_formats().size(), 2u);
}

TEST(StyleRegistry, StyleSheetHoldsExactlyTheFormatsUsed) {
  StyleRegistry styles;
  styles.number_format(NumberFormat::Date);
  styles.number_format(NumberFormat::Duration);
  // A repeat, which must not add a third code or a fourth cell format: the counts below stay at 2
  // and 3, the latter including the plain format.
  styles.number_format(NumberFormat::Date);
  const std::string expected =
      std::string(DECLARATION) +
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
      "  <numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/></numFmts>\n"
      "  <fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>\n"
      "  <fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>\n"
      "  <borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
      "</borders>\n"
      "  <cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "</cellStyleXfs>\n"
      "  <cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
      "xfId=\"0\"/><xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
      "applyNumberFormat=\"1\"/><xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
      "xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>\n"
      "  <cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "</cellStyles>\n"
      "</styleSheet>";
  EXPECT_EQ(build_styles_xml(styles, EmptyFill::ExplicitNone).view(), expected);
}

TEST(StyleRegistry, BoldCentredFormatGetsItsFontAndAlignment) {
  StyleRegistry styles;
  CellFormat header;
  header.font.bold = true;
  header.horizontal = HorizontalAlignment::Center;
  // The returned index is not needed; the call is made to register the format.
  styles.index_of(header);
  const std::string sheet(build_styles_xml(styles, EmptyFill::Bare).view());
  EXPECT_NE(sheet.find("<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                       "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"),
            std::string::npos);
  EXPECT_NE(sheet.find("<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
                       "applyFont=\"1\" applyAlignment=\"1\"><alignment horizontal=\"center\"/>"
                       "</xf></cellXfs>"),
            std::string::npos);
  // EmptyFill::Bare writes the first fill without a pattern type, where ExplicitNone writes
  // patternType="none".
  EXPECT_NE(sheet.find("<fill><patternFill/></fill>"), std::string::npos);
  // With no custom codes the whole numFmts element is left out, not written with a count of 0.
  EXPECT_EQ(sheet.find("numFmts"), std::string::npos);
}

// Codes every locale shows alike take their built-in ids; others, the
// grouped ones among them, are written out once each from 164 on.
TEST(StyleRegistry, NumberFormatIdsAreBuiltInWhereTheyMeanTheSameEverywhere) {
  // Shared by all cases, so their order fixes the ids: "0.0%" is the first custom code and gets
  // 164, the next two get 165 and 166, and the repeated "0.0%" gets 164 again.
  StyleRegistry styles;
  const struct {
    const char* code;
    uint32_t id;
  } cases[] = {{"", 0},      {"General", 0},   {"0", 1},          {"0.00", 2},
               {"0%", 9},    {"0.00%", 10},    {"0.00E+00", 11},  {"@", 49},
               {"0.0%", 164}, {"#,##0.00", 165}, {"#,##0", 166},  {"0.0%", 164}};
  for (const auto& c : cases) {
    CellFormat format;
    format.number = c.code;
    styles.index_of(format);
    EXPECT_EQ(styles.number_format_id(c.code), c.id) << c.code;
  }
  // Only custom codes are stored, in order of first use; those with built-in ids do not appear.
  EXPECT_EQ(styles.number_formats(), (std::vector<std::string>{"0.0%", "#,##0.00", "#,##0"}));
  // "General" and no code are the one plain format.
  CellFormat general;
  general.number = "General";
  EXPECT_EQ(styles.index_of(general), 0u);
}

// Fonts, fills and borders are listed once however many formats share
// them; each part is written in the order the style sheet's schema wants.
TEST(StyleRegistry, StyleSheetWritesEveryPartOfAFormat) {
  StyleRegistry styles;
  CellFormat full;
  full.number = "\"$\"#,##0.00;[Red]-0";
  full.font.bold = true;
  full.font.italic = true;
  full.font.underline = Underline::Double;
  full.font.size = 9.5;
  full.font.colour = "FF112233";
  full.font.name = "A&B";
  full.fill = "FFFFF2CC";
  full.border.line = BorderLine::Dashed;
  // Sides are combined as bit flags. Left and right are not set, so they come out as empty
  // elements.
  full.border.sides = BORDER_TOP | BORDER_BOTTOM;
  full.border.colour = "FF0000FF";
  full.horizontal = HorizontalAlignment::Right;
  full.vertical = VerticalAlignment::Top;
  full.wrap = true;
  EXPECT_EQ(styles.index_of(full), 1u);
  // Keeps the font and fill but changes the number code, border and alignment, so the two formats
  // must share one font and one fill while having separate borders.
  CellFormat same_look = full;
  same_look.number.clear();
  same_look.border.line = BorderLine::Thin;
  same_look.border.sides = BORDER_ALL;
  same_look.border.colour.clear();
  same_look.horizontal = HorizontalAlignment::General;
  same_look.vertical = VerticalAlignment::Default;
  same_look.wrap = false;
  EXPECT_EQ(styles.index_of(same_look), 2u);
  EXPECT_EQ(styles.index_of(full), 1u);
  EXPECT_EQ(styles.fonts().size(), 2u);
  // Fills and borders are counted without the fixed entries the style sheet writes first, while
  // the font list includes the default. One fill here becomes count 3 and fillId 2, after two
  // fixed fills; two borders become count 3 with ids 1 and 2.
  EXPECT_EQ(styles.fills().size(), 1u);
  EXPECT_EQ(styles.borders().size(), 2u);

  const std::string sheet(build_styles_xml(styles, EmptyFill::ExplicitNone).view());
  // Each piece is searched for on its own, so order is checked within a piece but not between
  // them. In the last one, the second format has no applyNumberFormat, applyAlignment or alignment
  // child, because those settings were reset to their defaults.
  const char* const pieces[] = {
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" "
      "formatCode=\"&quot;$&quot;#,##0.00;[Red]-0\"/></numFmts>",
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
      "<font><b/><i/><u val=\"double\"/><sz val=\"9.5\"/><color rgb=\"FF112233\"/>"
      "<name val=\"A&amp;B\"/></font></fonts>",
      "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill>"
      "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFF2CC\"/>"
      "<bgColor indexed=\"64\"/></patternFill></fill></fills>",
      "<borders count=\"3\"><border><left/><right/><top/><bottom/><diagonal/></border>"
      "<border><left/><right/><top style=\"dashed\"><color rgb=\"FF0000FF\"/></top>"
      "<bottom style=\"dashed\"><color rgb=\"FF0000FF\"/></bottom><diagonal/></border>"
      "<border><left style=\"thin\"/><right style=\"thin\"/><top style=\"thin\"/>"
      "<bottom style=\"thin\"/><diagonal/></border></borders>",
      "<cellXfs count=\"3\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
      "xfId=\"0\"/><xf numFmtId=\"164\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" "
      "applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" "
      "applyAlignment=\"1\"><alignment horizontal=\"right\" vertical=\"top\" wrapText=\"1\"/>"
      "</xf><xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"2\" xfId=\"0\" "
      "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\"/></cellXfs>",
  };
  for (const char* piece : pieces) EXPECT_NE(sheet.find(piece), std::string::npos) << piece;
}

TEST(StyleRegistry, RefusesCodesLongerThanTheApplicationsAccept) {
  StyleRegistry styles;
  CellFormat format;
  // One byte over the limit, the shortest code that must be refused.
  format.number = std::string(MAX_NUMBER_FORMAT_BYTES + 1, '0');
  EXPECT_THROW(styles.index_of(format), InternalFault);
  // The refused format leaves no entry behind: only the plain one remains.
  EXPECT_EQ(styles.formats().size(), 1u);
}

}  // namespace
}  // namespace tabweave
