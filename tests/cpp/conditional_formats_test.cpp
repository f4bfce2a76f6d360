/*
 * Checks the XML written for conditional formatting rules and the style entries that the rules
 * refer to. Small builders make values, rules and scale points, and rules_xml writes them for a
 * range of rows so that most cases can compare the complete text. Columns count from 0 and appear
 * as letters, while rows count from 1. Further tests look at the rules inside the sheet tail. The
 * last group registers differential formats in a StyleRegistry, whose indexes are what rules carry
 * as their dxfId, and checks the style sheet built from it.
 */
#include "workbook/conditional_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/internal_fault.h"
#include "workbook/sheet_framing.h"
#include "workbook/style_registry.h"

namespace tabweave {
namespace {

// The view points into the local buffer, so the text is copied before returning. Faults thrown
// while writing pass through to the caller, which the throwing checks rely on.
std::string rules_xml(const std::vector<ConditionalRule>& rules, uint32_t first_row,
                      uint32_t last_row) {
  ByteBuffer out;
  append_conditional_formats(out, rules, first_row, last_row);
  return std::string(out.view());
}

RuleValue number(double value) {
  RuleValue v;
  v.number = value;
  return v;
}

// The flag decides how the value is written: as a quoted formula string instead of a bare number.
RuleValue text(const std::string& value) {
  RuleValue v;
  v.is_text = true;
  v.text = value;
  return v;
}

// Does not check that the number of values fits the comparison, so tests can also build rules that
// must be refused. The format number ends up as the dxfId.
ConditionalRule compare(uint64_t column, Comparison comparison, std::vector<RuleValue> values,
                        uint32_t format = 0) {
  ConditionalRule rule;
  rule.column = column;
  rule.kind = RuleKind::CellValue;
  rule.comparison = comparison;
  rule.values = std::move(values);
  rule.format = format;
  return rule;
}

// The expected text starts at the operator attribute; the test adds the parts that are the same
// for all cases.
struct ComparisonCase {
  Comparison comparison;
  std::vector<RuleValue> values;
  const char* xml;
};

TEST(ConditionalFormats, EachComparisonWritesItsOperatorAndValues) {
  // Text goes through two steps in a fixed order: quotes are doubled for the formula, then the
  // result is escaped for XML. So "hi" with its quotes becomes &quot;&quot;hi&quot;&quot; inside
  // the outer pair.
  const ComparisonCase cases[] = {
      {Comparison::Greater, {number(100)}, "operator=\"greaterThan\"><formula>100</formula>"},
      {Comparison::GreaterOrEqual, {number(0.5)},
       "operator=\"greaterThanOrEqual\"><formula>0.5</formula>"},
      {Comparison::Less, {number(-2.25)}, "operator=\"lessThan\"><formula>-2.25</formula>"},
      {Comparison::LessOrEqual, {number(1e20)},
       "operator=\"lessThanOrEqual\"><formula>1e20</formula>"},
      {Comparison::Equal, {text("done")},
       "operator=\"equal\"><formula>&quot;done&quot;</formula>"},
      {Comparison::NotEqual, {text("say \"hi\" & <go>")},
       "operator=\"notEqual\"><formula>&quot;say &quot;&quot;hi&quot;&quot; &amp; "
       "&lt;go&gt;&quot;</formula>"},
      {Comparison::Between, {number(10), number(20)},
       "operator=\"between\"><formula>10</formula><formula>20</formula>"},
      {Comparison::NotBetween, {number(45292), number(45322)},
       "operator=\"notBetween\"><formula>45292</formula><formula>45322</formula>"},
  };
  for (const ComparisonCase& c : cases) {
    const std::string xml = rules_xml({compare(1, c.comparison, c.values, 3)}, 2, 11);
    EXPECT_EQ(xml, std::string("<conditionalFormatting sqref=\"B2:B11\">"
                               "<cfRule type=\"cellIs\" dxfId=\"3\" priority=\"1\" ") +
                       c.xml + "</cfRule></conditionalFormatting>")
        << c.xml;
  }
}

TEST(ConditionalFormats, ComparisonWithTheWrongValueCountIsAFault) {
  // Between needs two values and Greater one. A wrong count raises a fault instead of writing a
  // rule with formulas missing.
  EXPECT_THROW(rules_xml({compare(0, Comparison::Between, {number(1)})}, 2, 3), InternalFault);
  EXPECT_THROW(rules_xml({compare(0, Comparison::Greater, {})}, 2, 3), InternalFault);
}

TEST(ConditionalFormats, ContainsTextMatchesTheTextLiterallyFromTheRangesFirstCell) {
  ConditionalRule rule;
  // 25 is Z, 26 is AA and 27 is AB.
  rule.column = 27;
  rule.kind = RuleKind::ContainsText;
  // The text is written twice with different rules. The attribute keeps wildcards as they are, but
  // SEARCH would act on them, so the formula marks each with a tilde. The part that looks like an
  // escaped character gets its first underscore escaped in both places, or it would be read back
  // as "A".
  rule.text = "a \"b\" *? ~ & _x0041_";
  rule.format = 2;
  EXPECT_EQ(rules_xml({rule}, 1, 5),
            "<conditionalFormatting sqref=\"AB1:AB5\">"
            "<cfRule type=\"containsText\" dxfId=\"2\" priority=\"1\" operator=\"containsText\" "
            "text=\"a &quot;b&quot; *? ~ &amp; _x005F_x0041_\">"
            "<formula>NOT(ISERROR(SEARCH(&quot;a &quot;&quot;b&quot;&quot; ~*~? ~~ &amp; "
            "_x005F_x0041_&quot;,AB1)))</formula></cfRule></conditionalFormatting>");
}

TEST(ConditionalFormats, FormulaStringsDoubleQuotesAndMarkWildcardsWhenLiteral) {
  EXPECT_EQ(formula_string("", false), "\"\"");
  EXPECT_EQ(formula_string("\"", false), "\"\"\"\"");
  EXPECT_EQ(formula_string("a*b?c~", false), "\"a*b?c~\"");
  // The tilde has to be marked too, because a bare one would act on the character after it.
  EXPECT_EQ(formula_string("a*b?c~", true), "\"a~*b~?c~~\"");
  EXPECT_EQ(formula_string("x\"*", true), "\"x\"\"~*\"");
}

TEST(ConditionalFormats, TopRulesCarryRankEndAndPercent) {
  struct TopCase {
    uint32_t rank;
    bool bottom;
    bool percent;
    const char* attributes;
  };
  // The type stays "top10" whatever the rank is, and percent comes before bottom when both are
  // set.
  const TopCase cases[] = {
      {10, false, false, " rank=\"10\""},
      {3, true, false, " rank=\"3\" bottom=\"1\""},
      {25, false, true, " rank=\"25\" percent=\"1\""},
      {1, true, true, " rank=\"1\" percent=\"1\" bottom=\"1\""},
  };
  for (const TopCase& c : cases) {
    ConditionalRule rule;
    rule.kind = RuleKind::Top;
    rule.rank = c.rank;
    rule.bottom = c.bottom;
    rule.percent = c.percent;
    EXPECT_EQ(rules_xml({rule}, 2, 4),
              std::string("<conditionalFormatting sqref=\"A2:A4\"><cfRule type=\"top10\" "
                          "dxfId=\"0\" priority=\"1\"") +
                  c.attributes + "/></conditionalFormatting>")
        << c.attributes;
  }
}

// For the lowest and highest points the value is never written, so the tests pass 0 there.
ScalePoint point(ScalePointKind kind, double value, const char* colour) {
  ScalePoint p;
  p.kind = kind;
  p.value = value;
  p.colour = colour;
  return p;
}

TEST(ConditionalFormats, ColourScalesListTheirValuesThenTheirColours) {
  struct ScaleCase {
    std::vector<ScalePoint> points;
    const char* scale;
  };
  // All values come first and all colours after them, so a colour belongs to its value only by
  // position. The rule has no dxfId because it brings its own colours.
  const ScaleCase cases[] = {
      {{point(ScalePointKind::Lowest, 0, "FFF8696B"),
        point(ScalePointKind::Percentile, 50, "FFFFEB84"),
        point(ScalePointKind::Highest, 0, "FF63BE7B")},
       "<cfvo type=\"min\"/><cfvo type=\"percentile\" val=\"50\"/><cfvo type=\"max\"/>"
       "<color rgb=\"FFF8696B\"/><color rgb=\"FFFFEB84\"/><color rgb=\"FF63BE7B\"/>"},
      {{point(ScalePointKind::Number, -1.5, "FFFFFFFF"),
        point(ScalePointKind::Number, 100, "FF000000")},
       "<cfvo type=\"num\" val=\"-1.5\"/><cfvo type=\"num\" val=\"100\"/>"
       "<color rgb=\"FFFFFFFF\"/><color rgb=\"FF000000\"/>"},
  };
  for (const ScaleCase& c : cases) {
    ConditionalRule rule;
    rule.kind = RuleKind::ColorScale;
    rule.points = c.points;
    EXPECT_EQ(rules_xml({rule}, 2, 3),
              std::string("<conditionalFormatting sqref=\"A2:A3\"><cfRule type=\"colorScale\" "
                          "priority=\"1\"><colorScale>") +
                  c.scale + "</colorScale></cfRule></conditionalFormatting>")
        << c.scale;
  }
  // A single point gives no second colour to blend towards, so it is refused with a fault.
  ConditionalRule one;
  one.kind = RuleKind::ColorScale;
  one.points = {point(ScalePointKind::Lowest, 0, "FFFFFFFF")};
  EXPECT_THROW(rules_xml({one}, 2, 3), InternalFault);
}

TEST(ConditionalFormats, DataBarsSpanTheColumnsRange) {
  // The range ends at row 1000001, one million rows counted from row 2, and the row number must be
  // written in plain digits. The bar always runs from the column's smallest to its largest value.
  ConditionalRule bar;
  bar.column = 2;
  bar.kind = RuleKind::DataBar;
  bar.bar_colour = "FF638EC6";
  EXPECT_EQ(rules_xml({bar}, 2, 1000001),
            "<conditionalFormatting sqref=\"C2:C1000001\"><cfRule type=\"dataBar\" "
            "priority=\"1\"><dataBar><cfvo type=\"min\"/><cfvo type=\"max\"/>"
            "<color rgb=\"FF638EC6\"/></dataBar></cfRule></conditionalFormatting>");
}

TEST(ConditionalFormats, RulesOfAColumnShareAnElementAndPrioritiesFollowTheGivenOrder) {
  // Priorities are the positions in this list. Column A therefore holds 1 and 3 and column D holds
  // 2, although the grouped output no longer shows the rules in that order.
  const std::vector<ConditionalRule> rules = {
      compare(0, Comparison::Greater, {number(1)}, 0),
      compare(3, Comparison::Less, {number(2)}, 1),
      compare(0, Comparison::Equal, {number(3)}, 0),
  };
  EXPECT_EQ(rules_xml(rules, 2, 9),
            "<conditionalFormatting sqref=\"A2:A9\">"
            "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" operator=\"greaterThan\">"
            "<formula>1</formula></cfRule>"
            "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"3\" operator=\"equal\">"
            "<formula>3</formula></cfRule></conditionalFormatting>"
            "<conditionalFormatting sqref=\"D2:D9\">"
            "<cfRule type=\"cellIs\" dxfId=\"1\" priority=\"2\" operator=\"lessThan\">"
            "<formula>2</formula></cfRule></conditionalFormatting>");
}

TEST(ConditionalFormats, NothingWithoutRulesOrRows) {
  EXPECT_EQ(rules_xml({}, 2, 10), "");
  // The last row lies before the first, which is how a range without rows looks; the rule is then
  // dropped together with its element.
  EXPECT_EQ(rules_xml({compare(0, Comparison::Greater, {number(1)})}, 2, 1), "");
}

// The tail's order with the filter and links is tested with the links.
TEST(ConditionalFormats, SheetTailCoversTheDataRowsOnly) {
  // With a header in row 1, three data rows occupy rows 2 to 4, which gives B2:B4.
  SheetShape shape;
  shape.column_count = 2;
  shape.row_count = 3;
  shape.header = true;
  SheetOptions options;
  options.conditional_formats = {compare(1, Comparison::Greater, {number(1)})};
  const std::string tail(build_sheet_tail(shape, options).view());
  EXPECT_NE(tail.find("</sheetData><conditionalFormatting sqref=\"B2:B4\">"), std::string::npos);
  EXPECT_NE(tail.find("</conditionalFormatting><pageMargins"), std::string::npos);
  // Without a header row the rules start in row 1; without rows there are
  // none.
  shape.header = false;
  EXPECT_NE(std::string(build_sheet_tail(shape, options).view())
                .find("<conditionalFormatting sqref=\"B1:B3\">"),
            std::string::npos);
  // The options still hold the rule, but without rows the tail must equal the fixed text of a
  // sheet that has no extras.
  shape.row_count = 0;
  EXPECT_EQ(build_sheet_tail(shape, options).view(), SHEET_TAIL);
}

// --- differential formats in the style sheet ------------------------------------

TEST(DifferentialFormats, HandsOutOneIndexPerDistinctFormat) {
  StyleRegistry styles;
  DifferentialFormat red;
  red.fill = "FFFFC7CE";
  red.font_colour = "FF9C0006";
  DifferentialFormat bold;
  bold.bold = true;
  EXPECT_EQ(styles.differential_index_of(red), 0u);
  EXPECT_EQ(styles.differential_index_of(bold), 1u);
  EXPECT_EQ(styles.differential_index_of(red), 0u);
  // Bold switched off is not the same as bold left unset: it overrides the cell's own font, so it
  // needs an index of its own.
  DifferentialFormat not_bold;
  not_bold.bold = false;
  EXPECT_EQ(styles.differential_index_of(not_bold), 2u);
  EXPECT_EQ(styles.differential_formats().size(), 3u);
  // Cell formats are untouched.
  EXPECT_EQ(styles.formats().size(), 1u);
}

TEST(DifferentialFormats, StyleSheetListsThemAfterTheCellStyles) {
  StyleRegistry styles;
  DifferentialFormat red;
  red.fill = "FFFFC7CE";
  red.font_colour = "FF9C0006";
  DifferentialFormat every;
  every.number = "0.0%";
  every.bold = true;
  every.italic = false;
  every.underline = Underline::Double;
  every.border.line = BorderLine::Thin;
  every.border.sides = BORDER_BOTTOM;
  every.border.colour = "FF0000FF";
  // This format has the fixed id 10, so it must not appear in the list of custom formats. That is
  // why the list below counts 1 and holds only "0.0%", under the first custom id, 164.
  DifferentialFormat builtin;
  builtin.number = "0.00%";
  // The order of these calls fixes the position of each format in the list, and that position is
  // its index.
  styles.differential_index_of(red);
  styles.differential_index_of(every);
  styles.differential_index_of(builtin);
  const std::string sheet(build_styles_xml(styles, EmptyFill::ExplicitNone).view());
  EXPECT_NE(sheet.find("<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0%\"/>"),
            std::string::npos);
  const size_t cell_styles = sheet.find("</cellStyles>");
  // A solid fill writes its colour as foreground and background alike. Properties that are
  // switched off are written with val="0", while unset ones are left out, and the border lists its
  // empty sides as well.
  const size_t dxfs = sheet.find(
      "  <dxfs count=\"3\">"
      "<dxf><font><color rgb=\"FF9C0006\"/></font><fill><patternFill patternType=\"solid\">"
      "<fgColor rgb=\"FFFFC7CE\"/><bgColor rgb=\"FFFFC7CE\"/></patternFill></fill></dxf>"
      "<dxf><font><b/><i val=\"0\"/><u val=\"double\"/></font>"
      "<numFmt numFmtId=\"164\" formatCode=\"0.0%\"/>"
      "<border><left/><right/><top/><bottom style=\"thin\"><color rgb=\"FF0000FF\"/></bottom>"
      "<diagonal/></border></dxf>"
      "<dxf><numFmt numFmtId=\"10\" formatCode=\"0.00%\"/></dxf>"
      "</dxfs>\n</styleSheet>");
  ASSERT_NE(cell_styles, std::string::npos);
  ASSERT_NE(dxfs, std::string::npos) << sheet;
  EXPECT_LT(cell_styles, dxfs);
}

TEST(DifferentialFormats, ShareNumberFormatIdsWithCellFormats) {
  StyleRegistry styles;
  CellFormat cell;
  cell.number = "#,##0.000";
  // Registered first, so this number format takes id 164. The differential format with the same
  // code must reuse it, and the next new code gets 165.
  styles.index_of(cell);
  DifferentialFormat same;
  same.number = "#,##0.000";
  DifferentialFormat other;
  other.number = "0.0000";
  styles.differential_index_of(same);
  styles.differential_index_of(other);
  EXPECT_EQ(styles.number_formats(), (std::vector<std::string>{"#,##0.000", "0.0000"}));
  const std::string sheet(build_styles_xml(styles, EmptyFill::ExplicitNone).view());
  EXPECT_NE(sheet.find("<dxf><numFmt numFmtId=\"164\" formatCode=\"#,##0.000\"/></dxf>"
                       "<dxf><numFmt numFmtId=\"165\" formatCode=\"0.0000\"/></dxf>"),
            std::string::npos);
}

TEST(DifferentialFormats, NoneLeavesTheStyleSheetWithoutTheList) {
  StyleRegistry styles;
  const std::string sheet(build_styles_xml(styles, EmptyFill::Bare).view());
  EXPECT_EQ(sheet.find("dxfs"), std::string::npos);
  // The closing tag has 13 characters, so this also checks that nothing, not even a line break,
  // follows it.
  EXPECT_EQ(sheet.substr(sheet.size() - 13), "</styleSheet>");
}

}  // namespace
}  // namespace tabweave
