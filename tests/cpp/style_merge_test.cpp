// Our cell formats merged into an existing workbook's style sheet: the old
// lists keep every entry at its index, ours follow with their references
// moved, codes the workbook already defines keep its ids, our link cells
// belong to the workbook's Hyperlink style, or to one added beside its own,
// and our differential formats follow the workbook's.
#include <gtest/gtest.h>

#include <string>

#include "package_edit/style_merge.h"
#include "workbook/style_registry.h"

namespace tabweave {
namespace {

TEST(StyleMerge, OursFollowTheOldFormatsWithTheirReferencesMoved) {
  const std::string existing =
      "<s:styleSheet xmlns:s=\"m\"><s:numFmts count=\"1\"><s:numFmt numFmtId=\"170\" "
      "formatCode=\"0.0\"/></s:numFmts><s:fonts count=\"2\"><s:font/><s:font><s:b/></s:font>"
      "</s:fonts><s:fills count=\"2\"><s:fill/><s:fill/></s:fills><s:borders count=\"1\">"
      "<s:border/></s:borders><s:cellXfs count=\"3\"><s:xf numFmtId=\"170\"/><s:xf/><s:xf/>"
      "</s:cellXfs></s:styleSheet>";
  const std::string ours =
      "<styleSheet xmlns=\"m\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" "
      "formatCode=\"yyyy-mm-dd\"/></numFmts><fonts count=\"1\"><font><b/></font></fonts>"
      "<fills count=\"1\"><fill/></fills><borders count=\"1\"><border/></borders>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
      "xfId=\"0\"/><xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
      "</cellXfs></styleSheet>";
  const MergedStyles merged = merge_styles(existing, ours);
  ASSERT_TRUE(merged.problem.empty()) << merged.problem;
  EXPECT_EQ(merged.base, 3u);
  EXPECT_EQ(merged.merged_index(0), 0u);
  EXPECT_EQ(merged.merged_index(1), 4u);
  const std::string& t = merged.text;
  EXPECT_NE(t.find("<s:numFmts count=\"2\"><s:numFmt numFmtId=\"170\" formatCode=\"0.0\"/>"
                   "<s:numFmt numFmtId=\"171\" formatCode=\"yyyy-mm-dd\"/></s:numFmts>"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<s:fonts count=\"3\"><s:font/><s:font><s:b/></s:font><s:font><s:b/></s:font>"),
            std::string::npos);
  EXPECT_NE(t.find("<s:cellXfs count=\"5\"><s:xf numFmtId=\"170\"/><s:xf/><s:xf/>"
                   "<s:xf numFmtId=\"0\" fontId=\"2\" fillId=\"2\" borderId=\"1\" xfId=\"0\"/>"
                   "<s:xf numFmtId=\"171\" fontId=\"2\" fillId=\"2\" borderId=\"1\" xfId=\"0\"/>"),
            std::string::npos)
      << t;

  // Without number formats of its own the list is made, before the fonts.
  const std::string plain =
      "<styleSheet><fonts count=\"1\"><font/></fonts><cellXfs count=\"1\"><xf/></cellXfs>"
      "</styleSheet>";
  const MergedStyles added = merge_styles(plain, ours);
  EXPECT_EQ(added.text.find("<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\""), 0u)
      << added.text;
  EXPECT_NE(merge_styles("<styleSheet><fonts/></styleSheet>", ours).problem.find("no cell formats"),
            std::string::npos);
}

// Ours as the writer makes it: a custom code, a fill, a border, a link.
std::string our_style_sheet() {
  StyleRegistry registry;
  CellFormat money;
  money.number = "#,##0.00 [$EUR]";
  money.fill = "FFFFFF00";
  money.border.line = BorderLine::Thin;
  money.border.sides = BORDER_ALL;
  registry.index_of(money);                   // 1
  registry.index_of(hyperlink_format());      // 2
  CellFormat percent;
  percent.number = "0.0%";
  registry.index_of(percent);                 // 3
  return std::string(build_styles_xml(registry, EmptyFill::ExplicitNone).view());
}

std::string count_of(const std::string& text, const std::string& list) {
  const size_t at = text.find("<" + list + " count=\"");
  if (at == std::string::npos) return "";
  const size_t from = at + list.size() + 9;
  return text.substr(from, text.find('"', from) - from);
}

TEST(StyleMerge, EveryListOfOursFollowsTheirsAndLinksJoinTheirHyperlinkStyle) {
  // As openpyxl writes one with a link style: two fonts, the Hyperlink
  // style's base format at 1, a custom code equal to one of ours.
  const std::string existing =
      "<styleSheet xmlns=\"m\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" "
      "formatCode=\"0.0%\"/></numFmts><fonts count=\"2\"><font/><font><u/></font></fonts>"
      "<fills count=\"2\"><fill/><fill/></fills><borders count=\"1\"><border/></borders>"
      "<cellStyleXfs count=\"2\"><xf/><xf fontId=\"1\"/></cellStyleXfs>"
      "<cellXfs count=\"2\"><xf numFmtId=\"164\"/><xf xfId=\"1\" fontId=\"1\"/></cellXfs>"
      "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "<cellStyle name=\"Hyperlink\" xfId=\"1\" builtinId=\"8\"/></cellStyles>"
      "<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs></styleSheet>";
  const MergedStyles merged = merge_styles(existing, our_style_sheet());
  ASSERT_TRUE(merged.problem.empty()) << merged.problem;
  const std::string& t = merged.text;
  EXPECT_EQ(merged.base, 2u);
  // Theirs untouched, in front; the differential formats as they were.
  EXPECT_EQ(t.find("<styleSheet xmlns=\"m\"><numFmts count=\"2\"><numFmt numFmtId=\"164\" "
                   "formatCode=\"0.0%\"/>"),
            0u)
      << t;
  EXPECT_NE(t.find("<cellXfs count=\"6\"><xf numFmtId=\"164\"/><xf xfId=\"1\" fontId=\"1\"/>"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>"), std::string::npos);
  // Our one new code gets the next free id; "0.0%" is theirs already.
  EXPECT_NE(t.find("<numFmt numFmtId=\"165\" formatCode=\"#,##0.00 [$EUR]\"/></numFmts>"),
            std::string::npos)
      << t;
  EXPECT_EQ(count_of(t, "fonts"), "4");    // ours: the default and the link font
  EXPECT_EQ(count_of(t, "fills"), "5");    // ours: the two every sheet starts with, yellow
  EXPECT_EQ(count_of(t, "borders"), "3");  // ours: the empty one, thin
  // Their Hyperlink style is used, not named twice.
  EXPECT_EQ(count_of(t, "cellStyleXfs"), "2");
  EXPECT_EQ(count_of(t, "cellStyles"), "2");
  EXPECT_NE(t.find("<xf numFmtId=\"165\" fontId=\"2\" fillId=\"4\" borderId=\"2\" xfId=\"0\""),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<xf numFmtId=\"0\" fontId=\"3\" fillId=\"2\" borderId=\"1\" xfId=\"1\""),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<xf numFmtId=\"164\" fontId=\"2\" fillId=\"2\" borderId=\"1\" xfId=\"0\""),
            std::string::npos)
      << t;
}

TEST(StyleMerge, ALinkStyleIsAddedWhereTheWorkbookHasNone) {
  // As LibreOffice writes one: a prefix-free sheet whose Normal style's
  // base format is not the first.
  const std::string existing =
      "<styleSheet xmlns=\"m\"><fonts count=\"1\"><font/></fonts><fills count=\"2\"><fill/>"
      "<fill/></fills><borders count=\"1\"><border/></borders><cellStyleXfs count=\"3\"><xf/>"
      "<xf/><xf/></cellStyleXfs><cellXfs count=\"1\"><xf xfId=\"2\"/></cellXfs>"
      "<cellStyles count=\"2\"><cellStyle name=\"Heading\" xfId=\"0\"/><cellStyle name=\"Normal\" "
      "xfId=\"2\" builtinId=\"0\"/></cellStyles></styleSheet>";
  const MergedStyles merged = merge_styles(existing, our_style_sheet());
  ASSERT_TRUE(merged.problem.empty()) << merged.problem;
  const std::string& t = merged.text;
  EXPECT_EQ(count_of(t, "cellStyleXfs"), "4");
  EXPECT_NE(t.find("<xf/><xf/><xf/><xf numFmtId=\"0\" fontId=\"2\" fillId=\"2\" borderId=\"1\""),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<cellStyle name=\"Hyperlink\" xfId=\"3\" builtinId=\"8\"/></cellStyles>"),
            std::string::npos)
      << t;
  EXPECT_EQ(count_of(t, "cellStyles"), "3");
  // Plain formats of ours belong to their Normal style, links to the new one.
  EXPECT_NE(t.find("borderId=\"1\" xfId=\"2\" applyNumberFormat"), std::string::npos) << t;
  EXPECT_NE(t.find("xfId=\"3\""), std::string::npos) << t;
  EXPECT_EQ(t.find("xfId=\"1\""), std::string::npos) << t;

  // No named styles at all: ours come with their base formats.
  const std::string bare =
      "<styleSheet><fonts count=\"1\"><font/></fonts><cellXfs count=\"1\"><xf/></cellXfs>"
      "</styleSheet>";
  const MergedStyles added = merge_styles(bare, our_style_sheet());
  ASSERT_TRUE(added.problem.empty()) << added.problem;
  EXPECT_EQ(count_of(added.text, "cellStyleXfs"), "2");
  EXPECT_NE(added.text.find("<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" "
                            "builtinId=\"0\"/><cellStyle name=\"Hyperlink\" xfId=\"1\" "
                            "builtinId=\"8\"/></cellStyles></styleSheet>"),
            std::string::npos)
      << added.text;
}

// Ours with two differential formats: one with a custom number format, one
// with a fill, and a cell format using that number format.
std::string our_rule_style_sheet() {
  StyleRegistry registry;
  DifferentialFormat red;
  red.font_colour = "FFC00000";
  red.number = "0.000";
  registry.differential_index_of(red);  // 0
  DifferentialFormat yellow;
  yellow.fill = "FFFFFF00";
  registry.differential_index_of(yellow);  // 1
  CellFormat three;
  three.number = "0.000";
  registry.index_of(three);
  return std::string(build_styles_xml(registry, EmptyFill::ExplicitNone).view());
}

TEST(StyleMerge, OurDifferentialFormatsFollowTheirsWithTheirNumberFormatsMoved) {
  struct Case {
    const char* what;
    std::string existing;
    uint32_t differential_base;
    const char* expected;  // where our two differential formats go
  };
  const std::string head =
      "<x:styleSheet xmlns:x=\"m\"><x:numFmts count=\"1\"><x:numFmt numFmtId=\"164\" "
      "formatCode=\"0.0\"/></x:numFmts><x:fonts count=\"1\"><x:font/></x:fonts>"
      "<x:cellXfs count=\"1\"><x:xf/></x:cellXfs>";
  const std::string styles =
      "<x:cellStyles count=\"1\"><x:cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
      "</x:cellStyles>";
  const std::string tail = "<x:tableStyles count=\"0\"/></x:styleSheet>";
  const Case cases[] = {
      {"after theirs", head + styles + "<x:dxfs count=\"2\"><x:dxf><x:font><x:b/></x:font></x:dxf>"
                       "<x:dxf/></x:dxfs>" + tail,
       2,
       "<x:dxfs count=\"4\"><x:dxf><x:font><x:b/></x:font></x:dxf><x:dxf/><x:dxf><x:font>"},
      {"an empty list filled", head + styles + "<x:dxfs count=\"0\"/>" + tail, 0,
       "</x:cellStyles><x:dxfs count=\"2\"><x:dxf><x:font>"},
      {"a list made after the named styles", head + styles + tail, 0,
       "</x:cellStyles><x:dxfs count=\"2\"><x:dxf><x:font>"},
      {"a list made after the named styles that ours brought", head + tail, 0,
       "</x:cellXfs><x:cellStyles count=\"1\"><x:cellStyle name=\"Normal\" xfId=\"0\" "
       "builtinId=\"0\"/></x:cellStyles><x:dxfs count=\"2\"><x:dxf><x:font>"},
  };
  for (const Case& c : cases) {
    const MergedStyles merged = merge_styles(c.existing, our_rule_style_sheet());
    ASSERT_TRUE(merged.problem.empty()) << c.what << ": " << merged.problem;
    EXPECT_EQ(merged.differential_base, c.differential_base) << c.what;
    EXPECT_EQ(merged.merged_differential(1), c.differential_base + 1) << c.what;
    const std::string& t = merged.text;
    EXPECT_NE(t.find(c.expected), std::string::npos) << c.what << ": " << t;
    // Our code 0.000 took id 165 (164 is theirs): the cell format and the
    // differential format both say so.
    EXPECT_NE(t.find("<x:numFmt numFmtId=\"165\" formatCode=\"0.000\"/></x:numFmts>"),
              std::string::npos)
        << c.what << ": " << t;
    EXPECT_NE(t.find("<x:color rgb=\"FFC00000\"/></x:font><x:numFmt numFmtId=\"165\" "
                     "formatCode=\"0.000\"/></x:dxf><x:dxf><x:fill>"),
              std::string::npos)
        << c.what << ": " << t;
    // Before the table styles, as the style sheet orders its lists.
    EXPECT_LT(t.find("</x:dxfs>"), t.find("<x:tableStyles")) << c.what;
  }
}

}  // namespace
}  // namespace tabweave
