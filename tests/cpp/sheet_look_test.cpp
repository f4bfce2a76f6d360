// How a sheet looks: header format, frozen rows, filter and widths, from
// the sheet options through the worksheet and workbook parts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "workbook/column_widths.h"
#include "workbook/sheet_framing.h"
#include "workbook/workbook_parts.h"
#include "workbook_test_support.h"
#include "writer/write_workbook.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::parse_zip;
using testing_support::inflate_raw;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::text_column;

// Owns the names and columns that a SheetModel only points at, so it must stay in place and
// outlive each model made from it.
struct Sheet {
  std::string name;
  std::vector<std::string> names;
  std::vector<Column> columns;
};

SheetModel sheet_model(const Sheet& sheet) {
  SheetModel model;
  model.name = sheet.name;
  // Addresses, not copies: a later change to the Sheet shows through the model, and moving the
  // Sheet, as a growing vector would, leaves these pointers dangling.
  model.column_names = &sheet.names;
  model.columns = &sheet.columns;
  return model;
}

// Default options must add nothing: the head equals that of the overload without options, byte for
// byte, and the tail is the bare constant even though the shape has columns and rows to filter.
TEST(SheetLook, PlainOptionsKeepThePlainHeadAndTail) {
  const std::vector<std::string> names = {"a", "b"};
  EXPECT_EQ(build_sheet_head(2, 5, true, names, SheetOptions{}).view(),
            build_sheet_head(2, 5, true, names).view());
  SheetShape shape;
  shape.column_count = 2;
  shape.row_count = 5;
  shape.header = true;
  EXPECT_EQ(build_sheet_tail(shape, SheetOptions{}).view(), SHEET_TAIL);
}

TEST(SheetLook, HeadCarriesPaneWidthsAndHeaderFormatInElementOrder) {
  SheetOptions options;
  options.frozen_rows = 1;
  options.header_style = 2;
  // A width of 0 means no width of its own: column 2 gets no col element, so the expected text
  // closes cols right after column 1.
  options.column_widths = {10.5, 0};
  const std::string head(build_sheet_head(2, 3, true, {"a", "b"}, options).view());
  const size_t views = head.find("<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
                                 "<pane ySplit=\"1\" topLeftCell=\"A2\"");
  const size_t format = head.find("<sheetFormatPr defaultRowHeight=\"15\"/>");
  const size_t cols = head.find(
      "<cols><col min=\"1\" max=\"1\" width=\"10.5\" customWidth=\"1\"/></cols><sheetData>");
  ASSERT_NE(views, std::string::npos);
  ASSERT_NE(format, std::string::npos);
  ASSERT_NE(cols, std::string::npos);
  EXPECT_LT(views, format);
  EXPECT_LT(format, cols);
  // The style index from the options goes onto each header cell unchanged; no registry takes part
  // here.
  EXPECT_NE(head.find("<row r=\"1\"><c r=\"A1\" s=\"2\" t=\"inlineStr\"><is><t>a</t></is></c>"
                      "<c r=\"B1\" s=\"2\" t=\"inlineStr\"><is><t>b</t></is></c></row>"),
            std::string::npos);
}

TEST(SheetLook, FilterSitsBetweenRowsAndPageMarginsOverTheWrittenBlock) {
  struct Case {
    uint64_t columns;
    uint64_t rows;
    bool header;
    const char* filter;  // nullptr: no filter element
  };
  // The last row is the row count plus one for a header: 1000000 rows with a header end at
  // K1000001, 4 rows without one at B4. A header alone still gets a filter, A1:C1, but without
  // columns there is no range to name.
  const Case cases[] = {
      {11, 1000000, true, "<autoFilter ref=\"A1:K1000001\"/>"},
      {3, 0, true, "<autoFilter ref=\"A1:C1\"/>"},
      {2, 4, false, "<autoFilter ref=\"A1:B4\"/>"},
      {0, 0, true, nullptr},  // nothing to filter
  };
  SheetOptions options;
  options.auto_filter = true;
  for (const Case& c : cases) {
    SheetShape shape;
    shape.column_count = c.columns;
    shape.row_count = c.rows;
    shape.header = c.header;
    const std::string tail(build_sheet_tail(shape, options).view());
    if (c.filter == nullptr) {
      EXPECT_EQ(tail, SHEET_TAIL);
      continue;
    }
    // The whole tail is compared, since the schema fixes the order of these elements: sheetData,
    // autoFilter, pageMargins.
    EXPECT_EQ(tail, std::string("</sheetData>") + c.filter +
                        "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                        "header=\"0.3\" footer=\"0.3\"/></worksheet>");
  }
}

TEST(SheetLook, WorkbookNamesTheFilterOfEachFilteredSheet) {
  const int32_t values[] = {1, 2, 3};
  // Sized at once and filled before any model is taken, because the models keep addresses into
  // these elements.
  std::vector<Sheet> sheets(3);
  sheets[0] = {"plain", {"x"}, {}};
  sheets[0].columns.push_back(Column::integer(values, 3));
  sheets[1] = {"it's", {"x", "y"}, {}};
  sheets[1].columns.push_back(Column::integer(values, 3));
  // One value shorter than its neighbour: the range must still reach row 4, the header plus the
  // three rows of the longer column.
  sheets[1].columns.push_back(Column::integer(values, 2));
  sheets[2] = {"empty", {}, {}};
  WorkbookModel model;
  for (const Sheet& sheet : sheets) model.sheets.push_back(sheet_model(sheet));
  for (SheetModel& sheet : model.sheets) sheet.options.auto_filter = true;
  model.sheets[0].options.auto_filter = false;

  const std::string workbook(generate_workbook_xml(model).view());
  // localSheetId is the zero-based position among all sheets, so the only filtered sheet with
  // columns gets 1, not 0. The name is escaped twice: it's becomes 'it''s' as a quoted sheet name,
  // then each apostrophe becomes &apos; for XML.
  EXPECT_NE(workbook.find("  </sheets>\n  <definedNames><definedName "
                          "name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" hidden=\"1\">"
                          "&apos;it&apos;&apos;s&apos;!$A$1:$B$4</definedName></definedNames>\n"
                          "</workbook>"),
            std::string::npos)
      << workbook;
  EXPECT_EQ(workbook.find("localSheetId=\"0\""), std::string::npos);
  EXPECT_EQ(workbook.find("localSheetId=\"2\""), std::string::npos) << "a sheet without columns";

  // With no filter left the definedNames element goes altogether, rather than staying empty.
  for (SheetModel& sheet : model.sheets) sheet.options.auto_filter = false;
  EXPECT_EQ(generate_workbook_xml(model).view().find("definedNames"), std::string::npos);
}

TEST(SheetLook, EstimatedWidthsFollowHeaderCellsAndFormats) {
  // The NaN is a missing cell; it matters further down, once the column has a missing text.
  const double days[] = {45292.0, std::nan("")};
  const double numbers[] = {1.5, -20.25};
  Sheet sheet{"s", {"day", "a rather long header", "v", "extra"}, {}};
  sheet.columns.push_back(Column::real(days, 2));
  sheet.columns.push_back(text_column({"short"}));
  sheet.columns.push_back(Column::real(numbers, 2));
  StyleRegistry styles;
  sheet.columns[0].set_style(styles.number_format(NumberFormat::DateTime));

  const HeaderLook plain;
  // Each width is the longest text plus 1.5. The 20-character header gives 21.5, "-20.25" gives
  // 7.5, and "extra", a name without a column, still gets 6.5. The date column takes 19 characters
  // from its format, not from the three of "day".
  EXPECT_EQ(estimate_column_widths(sheet.names, sheet.columns, styles, plain),
            (std::vector<double>{20.5, 21.5, 7.5, 6.5}));
  // The missing text widens the date column only where a date is missing.
  sheet.columns[0].missing_text = "no date recorded, sorry";
  sheet.columns[2].missing_text = "no date recorded, sorry";
  const std::vector<double> widths = estimate_column_widths(sheet.names, sheet.columns, styles,
                                                            plain);
  // The missing text has 23 characters, hence 24.5. The numbers column has the same text but no
  // missing cell, so it stays at 7.5.
  EXPECT_EQ(widths[0], 24.5);
  EXPECT_EQ(widths[2], 7.5);
  // Without headers only the cells count.
  EXPECT_EQ(estimate_column_widths({}, sheet.columns, styles, plain).size(), 3u);
}

// A column with a number format of its own is as wide as that format shows
// its longest number: grouping, decimals, signs and literal text added to
// the General text; date codes by their own length.
TEST(SheetLook, EstimatedWidthsFollowCustomNumberFormats) {
  const double money[] = {1234567.5, -20.25};
  const int32_t counts[] = {1200, 7};
  // Both serials fall in early January 2024, at most 15 characters in the format below, yet the
  // width must hold the longest month name.
  const double days[] = {45292.0, 45293.0};
  Sheet sheet{"s", {"a", "b", "c", "d"}, {}};
  sheet.columns.push_back(Column::real(money, 2));
  sheet.columns.push_back(Column::integer(counts, 2));
  sheet.columns.push_back(Column::real(days, 2));
  sheet.columns.push_back(Column::real(money, 2));
  StyleRegistry styles;
  const char* const codes[] = {"#,##0.00", "0%", "mmmm d, yyyy", "\"EUR \"0.0"};
  for (size_t j = 0; j < 4; ++j) {
    CellFormat format;
    format.number = codes[j];
    // The column stores only an index into this registry, so the estimate needs the same registry
    // to find the format code again.
    sheet.columns[j].set_style(styles.index_of(format));
  }
  const HeaderLook plain;
  const std::vector<double> widths = estimate_column_widths(sheet.names, sheet.columns, styles, plain);
  // "1,234,567.50" is 12 characters: at least that plus the margin.
  EXPECT_GE(widths[0], 13.5);
  // The upper bound keeps the estimate from passing by being far too wide.
  EXPECT_LE(widths[0], 17);
  // "1200%" is 5.
  EXPECT_GE(widths[1], 6.5);
  EXPECT_LE(widths[1], 8);
  // "September 30, 2024" is 18.
  EXPECT_GE(widths[2], 18);
  // "EUR 1234567.5" is 13.
  EXPECT_GE(widths[3], 14.5);
}

TEST(SheetLook, WrittenWorkbookCarriesEveryPiece) {
  // The missing value lands in row 3, below the header and the 1, and is written there as the
  // column's missing text.
  const int32_t values[] = {1, MISSING_INT32};
  std::vector<Sheet> sheets(2);
  sheets[0] = {"first", {"n"}, {}};
  sheets[0].columns.push_back(Column::integer(values, 2));
  sheets[1] = {"second", {"n"}, {}};
  sheets[1].columns.push_back(Column::integer(values, 2));
  WorkbookModel model;
  CellFormat header;
  header.font.bold = true;
  header.horizontal = HorizontalAlignment::Center;
  for (Sheet& sheet : sheets) {
    sheet.columns[0].missing_text = "NA";
    model.sheets.push_back(sheet_model(sheet));
    // Refers into model.sheets, so it holds only until the next push_back; each turn takes a new
    // one.
    SheetOptions& options = model.sheets.back().options;
    options.frozen_rows = 1;
    options.auto_filter = true;
    // Asking again for an equal format gives the same index: both sheets are expected to carry
    // s="1".
    options.header_style = model.styles.index_of(header);
    options.column_widths = {7};
  }
  // A sheet is selected by default; two selected tabs would open as a group in Excel.
  model.sheets[1].options.selected = false;

  TempDir dir;
  const fs::path path = dir / "look.xlsx";
  ASSERT_FALSE(write_workbook(path.string(), model, 1));
  const auto zip = parse_zip(read_file(path));
  // The checks below go by position: 3 is the workbook part, 4 the styles, 5 and 6 the worksheets.
  // The first two are searched as they lie in the archive, while the worksheets must be inflated
  // first.
  ASSERT_EQ(zip.members.size(), 7u);
  EXPECT_NE(zip.members[3].data.find("localSheetId=\"1\""), std::string::npos);
  EXPECT_NE(zip.members[4].data.find("<alignment horizontal=\"center\"/>"), std::string::npos);
  for (size_t i = 5; i < 7; ++i) {
    const std::string sheet = inflate_raw(zip.members[i].data).text;
    EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos);
    EXPECT_NE(sheet.find("<col min=\"1\" max=\"1\" width=\"7.0\" customWidth=\"1\"/>"),
              std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\" t=\"inlineStr\">"), std::string::npos);
    EXPECT_NE(sheet.find("<c r=\"A3\" t=\"inlineStr\"><is><t>NA</t></is></c></row></sheetData>"
                         "<autoFilter ref=\"A1:A3\"/>"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tabweave
