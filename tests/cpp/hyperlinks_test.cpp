// Link records: the worksheet's hyperlink list after the filter and the
// conditional formats and before the page margins, external targets as numbered relationships of the
// worksheet, places in the workbook as locations.
#include "workbook/hyperlinks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "workbook/sheet_framing.h"
#include "workbook/workbook_parts.h"
#include "workbook_test_support.h"

namespace tabweave {
namespace {

using testing_support::text_cells_of;

// The worksheet relationships of a sheet of `columns` without a table.
ByteBuffer link_rels(const std::vector<Column>& columns) {
  // The model only points at its names and columns, so this empty list has to live until
  // generate_sheet_rels has returned.
  const std::vector<std::string> names;
  SheetModel sheet;
  sheet.column_names = &names;
  sheet.columns = &columns;
  return generate_sheet_rels(sheet, 0);
}

// Three columns of three rows with link targets in parallel to the cells, where nullopt means no
// link. The first column has no targets at all, the second links its first and last cell, the
// third its middle one, so walking by column and walking by row give different orders.
std::vector<Column> linked_columns() {
  std::vector<Column> columns;
  columns.push_back(Column::of_text(text_cells_of({"a", "b", "c"})));
  columns.push_back(Column::of_text(text_cells_of({"x", "y", "z"})));
  // The ampersand has to be escaped in the relationship part, and the leading # marks a place in
  // the workbook, whose quotes have to be escaped in the location attribute.
  columns.back().link_targets =
      text_cells_of({"https://e.org/?a=1&b=2", std::nullopt, "#'My sheet'!B2"});
  columns.push_back(Column::of_text(text_cells_of({"p", "q", "r"})));
  columns.back().link_targets = text_cells_of({std::nullopt, "mailto:a@b.c", std::nullopt});
  return columns;
}

// B4 comes before C3, which a walk by rows would reverse. The location at B4 uses up no
// relationship number, so C3 gets rId2 and not rId3.
TEST(Hyperlinks, ListNamesEachLinkedCellInColumnOrder) {
  const std::vector<Column> columns = linked_columns();
  EXPECT_TRUE(has_hyperlinks(columns));
  ByteBuffer out;
  // The last argument shifts the rows: with 1 the first data cell of the second column is B2, with
  // 0 it is B1.
  append_hyperlinks(out, columns, 1);
  EXPECT_EQ(out.view(),
            "<hyperlinks><hyperlink ref=\"B2\" r:id=\"rId1\"/>"
            "<hyperlink ref=\"B4\" location=\"&apos;My sheet&apos;!B2\"/>"
            "<hyperlink ref=\"C3\" r:id=\"rId2\"/></hyperlinks>");
  ByteBuffer without_header;
  append_hyperlinks(without_header, columns, 0);
  EXPECT_NE(std::string(without_header.view()).find("ref=\"B1\" r:id=\"rId1\""),
            std::string::npos);
}

// The list and the relationships come from separate calls and meet only in the rId numbers. Both
// must skip locations and count in the same order, or a cell would open another cell's target.
TEST(Hyperlinks, RelationshipsHoldTheExternalTargetsInTheSameOrder) {
  const std::string rels(link_rels(linked_columns()).view());
  EXPECT_EQ(rels,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/hyperlink\" Target=\"https://e.org/?a=1&amp;b=2\" "
            "TargetMode=\"External\"/>"
            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/hyperlink\" Target=\"mailto:a@b.c\" TargetMode=\"External\"/>"
            "</Relationships>");
}

TEST(Hyperlinks, SheetsWithoutLinksOrWithOnlyLocationsHaveNoRelationships) {
  std::vector<Column> plain;
  plain.push_back(Column::of_text(text_cells_of({"a"})));
  EXPECT_FALSE(has_hyperlinks(plain));
  EXPECT_EQ(link_rels(plain).size(), 0u);
  ByteBuffer none;
  append_hyperlinks(none, plain, 1);
  EXPECT_EQ(none.size(), 0u);
  // A location counts as a hyperlink but needs no relationship, so the two answers differ from
  // here on.
  plain.back().link_targets = text_cells_of({"#Sheet2!A1"});
  EXPECT_TRUE(has_hyperlinks(plain));
  EXPECT_EQ(link_rels(plain).size(), 0u);
}

// The worksheet's element order: rows, filter, conditional formats,
// hyperlinks, page margins.
TEST(Hyperlinks, TailPutsThemAfterTheFilterAndTheConditionalFormats) {
  const std::vector<Column> columns = linked_columns();
  SheetShape shape;
  // Three data rows below a header row give the range A2:A4 searched for below.
  shape.column_count = 3;
  shape.row_count = 3;
  shape.header = true;
  SheetOptions options;
  options.auto_filter = true;
  options.conditional_formats.emplace_back();
  options.conditional_formats.back().kind = RuleKind::DataBar;
  options.conditional_formats.back().bar_colour = "FF638EC6";
  const std::string tail(build_sheet_tail(shape, options, &columns).view());
  const size_t filter = tail.find("<autoFilter ");
  const size_t rules = tail.find("<conditionalFormatting sqref=\"A2:A4\">");
  const size_t links = tail.find("<hyperlinks>");
  const size_t margins = tail.find("<pageMargins ");
  ASSERT_NE(filter, std::string::npos);
  ASSERT_NE(rules, std::string::npos);
  // No assertion is needed for the links: a failed find gives npos, the largest size_t, and the
  // comparison with the margins then fails.
  EXPECT_LT(filter, rules);
  EXPECT_LT(rules, links);
  EXPECT_LT(links, margins);
  // The closing tag is 12 characters long, so this holds when nothing follows it.
  EXPECT_EQ(tail.rfind("</worksheet>"), tail.size() - 12);
  // Without links the tail is the filtered one, without them the plain one.
  std::vector<Column> plain;
  plain.push_back(Column::of_text(text_cells_of({"a"})));
  EXPECT_EQ(build_sheet_tail(shape, SheetOptions{}, &plain).view(), SHEET_TAIL);
}

}  // namespace
}  // namespace tabweave
