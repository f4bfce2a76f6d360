// Excel tables: the table part over a sheet's written range, its place in
// the worksheet (after the page margins) and in the sheet's relationships
// (after the links' targets), and the whole package with a table per sheet.
#include "workbook/excel_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "workbook/sheet_framing.h"
#include "workbook/workbook_parts.h"
#include "workbook_test_support.h"
#include "writer/write_workbook.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::inflate_raw;
using testing_support::parse_zip;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::text_column;

// Ends just before the id attribute, so an expected part goes on with the table number. Both
// constants are string_views, hence the std::string conversions where they are joined with
// literals.
constexpr std::string_view TABLE_START =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" ";
// Begins with the quote that closes the style name, so the name is appended directly before it.
constexpr std::string_view STYLE_INFO_END =
    "\" showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" "
    "showColumnStripes=\"0\"/></table>";

// A sheet of `names` (no header row when empty) over `columns`, with a
// table named "Sales".
struct TableSheet {
  // The sheet points at the names and columns of this same object. Copying or moving a TableSheet
  // would leave those pointers on the source, so the tests build each one in place and keep it
  // alive while its sheet is in use.
  std::vector<std::string> names;
  std::vector<Column> columns;
  SheetModel sheet;

  TableSheet(std::vector<std::string> header, std::vector<Column> data)
      : names(std::move(header)), columns(std::move(data)) {
    sheet.name = "sales";
    sheet.column_names = &names;
    sheet.columns = &columns;
    ExcelTable table;
    table.name = "Sales";
    table.style = "TableStyleMedium2";
    sheet.options.table = table;
  }

  // The shape is worked out afresh on each call, so a test may change the options or columns after
  // construction and still get a matching part. The view is copied into a string because the
  // buffer behind it is a temporary.
  std::string part(uint32_t number = 1) const {
    return std::string(build_table_part(sheet, shape_of(sheet), number).view());
  }
};

std::vector<Column> two_rows() {
  std::vector<Column> columns;
  columns.push_back(text_column({"a", "b"}));
  columns.push_back(text_column({"c", "d"}));
  return columns;
}

TEST(ExcelTables, PartNamesTheRangeItsFilterColumnsAndStyle) {
  const TableSheet sales({"item", "cost"}, two_rows());
  // Two columns end at B, and the header plus two data rows end at row 3, giving A1:B3. The 3
  // passed in shows up only as the table's id.
  EXPECT_EQ(sales.part(3),
            std::string(TABLE_START) +
                "id=\"3\" name=\"Sales\" displayName=\"Sales\" ref=\"A1:B3\" "
                "headerRowCount=\"1\" totalsRowShown=\"0\"><autoFilter ref=\"A1:B3\"/><tableColumns count=\"2\">"
                "<tableColumn id=\"1\" name=\"item\"/><tableColumn id=\"2\" name=\"cost\"/>"
                "</tableColumns><tableStyleInfo name=\"TableStyleMedium2" +
                std::string(STYLE_INFO_END));
}

// Each case: the header row, data rows and filter buttons, and what the
// part's range, filter and first column become.
TEST(ExcelTables, RangeCoversAtLeastOneRowBelowTheHeader) {
  struct Case {
    bool header;
    bool rows;
    bool buttons;
    std::string expected;
  };
  // An expectation that runs straight from totalsRowShown to tableColumns also proves that no
  // autoFilter stands between them.
  const std::vector<Case> cases = {
      // No data rows: the header and one empty row, as a table needs.
      {true, false, true, "ref=\"A1:B2\" headerRowCount=\"1\" totalsRowShown=\"0\"><autoFilter ref=\"A1:B2\"/>"},
      // The filter buttons switched off: no filter in the part.
      {true, true, false, "ref=\"A1:B3\" headerRowCount=\"1\" totalsRowShown=\"0\"><tableColumns"},
      // No header row: the rows alone, no filter, the given names.
      {false, true, true,
       "ref=\"A1:B2\" headerRowCount=\"0\" totalsRowShown=\"0\"><tableColumns count=\"2\">"
       "<tableColumn id=\"1\" name=\"Column1\"/>"},
      // Neither: one empty row.
      {false, false, true, "ref=\"A1:B1\" headerRowCount=\"0\" totalsRowShown=\"0\"><tableColumns"},
  };
  for (const Case& c : cases) {
    std::vector<Column> columns;
    if (c.rows) {
      columns = two_rows();
    } else {
      // Columns without cells still count for the width: the range reaches B in all four cases,
      // and only its last row changes.
      columns.push_back(text_column({}));
      columns.push_back(text_column({}));
    }
    TableSheet sales(c.header ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{},
                     std::move(columns));
    sales.sheet.options.table->filter_buttons = c.buttons;
    // Given in every case, but only the third expectation reads as far as a column name.
    sales.sheet.options.table->column_names = {"Column1", "Column2"};
    EXPECT_NE(sales.part().find(c.expected), std::string::npos)
        << c.header << c.rows << c.buttons << "\n" << sales.part();
  }
}

// The header cell holds the text itself; the table column holds line ends
// and tabs as codes, and keeps a literal code readable as itself.
TEST(ExcelTables, ColumnNamesStoreLineEndsAsCodesAndEscapeMarkup) {
  // An underscore that would begin a code is itself stored as _x005F_. In "_xABCD\n" the name has
  // no closing underscore of its own, but the code for the line end supplies one, so the first
  // underscore must be escaped too. "_x12" has too few digits for a code and stays. The bell and
  // U+FFFF are not allowed in XML 1.0 and are dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\nb", "a_x000a_b"},
      {"tab\there\r", "tab_x0009_here_x000d_"},
      {"x & <y> \"z\" 'w'", "x &amp; &lt;y&gt; &quot;z&quot; &apos;w&apos;"},
      {"_x0041_", "_x005F_x0041_"},
      {"_xABCD\n", "_x005F_xABCD_x000a_"},
      {"_x12", "_x12"},
      {"bell\x07", "bell"},
      {"caf\xC3\xA9 \xEF\xBF\xBF!", "caf\xC3\xA9 !"},
  };
  for (const auto& [name, stored] : cases) {
    ByteBuffer out;
    append_table_column_name(out, name);
    EXPECT_EQ(out.view(), stored) << name;
  }
}

TEST(ExcelTables, WorksheetNamesTheTableAfterThePageMarginsAndTheLinks) {
  TableSheet sales({"item", "cost"}, two_rows());
  // Only the web address needs a relationship. "#B1" points into the workbook and takes no id,
  // which is why the table gets rId2 and not rId3.
  sales.columns[1].link_targets = testing_support::text_column({"https://a.org", "#B1"}).text;
  const SheetShape shape = shape_of(sales.sheet);
  const std::string tail(build_sheet_tail(shape, sales.sheet.options, &sales.columns).view());
  // The table part carries the filter, so the worksheet must not have one as well.
  EXPECT_EQ(tail.find("<autoFilter"), std::string::npos);
  const size_t margins = tail.find("<pageMargins ");
  const std::string parts = "<tableParts count=\"1\"><tablePart r:id=\"rId2\"/></tableParts>";
  const size_t table = tail.find(parts);
  // The substr below adds to this position, and npos would wrap around to a small number.
  ASSERT_NE(table, std::string::npos);
  // A missing element fails these comparisons too, since npos is larger than any position found.
  EXPECT_LT(tail.find("<hyperlinks>"), margins);
  EXPECT_LT(margins, table);
  EXPECT_EQ(tail.substr(table + parts.size()), "</worksheet>");

  // The 4 is the table's number in the package and sets the target's file name, while the
  // relationship id counts within this sheet.
  const std::string rels(generate_sheet_rels(sales.sheet, 4).view());
  const size_t link = rels.find("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                                "officeDocument/2006/relationships/hyperlink\" "
                                "Target=\"https://a.org\"");
  const size_t part = rels.find("<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                                "officeDocument/2006/relationships/table\" "
                                "Target=\"../tables/table4.xml\"/>");
  ASSERT_NE(link, std::string::npos);
  ASSERT_NE(part, std::string::npos);
  EXPECT_LT(link, part);

  // Without columns there is nothing to put a table on.
  TableSheet bare({}, {});
  // The options still ask for a table here, so it is the empty shape alone that rules it out.
  EXPECT_FALSE(has_table(bare.sheet, shape_of(bare.sheet)));
  EXPECT_EQ(build_sheet_tail(shape_of(bare.sheet), bare.sheet.options, &bare.columns).view(),
            SHEET_TAIL);
}

TEST(ExcelTables, PackageHoldsOneTablePerSheetThatAsksForOne) {
  TableSheet first({"item", "cost"}, two_rows());
  TableSheet plain({"n"}, {});
  // The sheet points at the vector, not at its elements, so a column added after construction is
  // seen.
  plain.columns.push_back(text_column({"1"}));
  plain.sheet.options.table.reset();
  plain.sheet.options.auto_filter = true;
  TableSheet second({}, two_rows());
  // Table names must be unique within a workbook, and the constructor calls each table "Sales".
  second.sheet.options.table->name = "Sales_2";
  second.sheet.options.table->style = "TableStyleLight9";
  second.sheet.options.table->column_names = {"Column1", "Column2"};

  WorkbookModel model;
  // The copied sheet models still point into first, plain and second, which have to outlive the
  // write.
  for (TableSheet* s : {&first, &plain, &second}) model.sheets.push_back(s->sheet);
  model.sheets[1].name = "plain";
  model.sheets[2].name = "more";
  TempDir dir;
  const fs::path path = dir / "tables.xlsx";
  // The result holds an error if the write failed, so an empty one means success.
  ASSERT_FALSE(write_workbook(path.string(), model, 1));
  const auto zip = parse_zip(read_file(path));
  std::vector<std::string> names;
  std::map<std::string, std::string> texts;
  for (const auto& member : zip.members) {
    names.push_back(member.name);
    // The worksheets prefix also matches the sheets' _rels members, so those are inflated too.
    // Other members are taken as stored bytes.
    texts[member.name] = member.name.rfind("xl/worksheets/", 0) == 0 ||
                                 member.name.rfind("xl/tables/", 0) == 0
                             ? inflate_raw(member.data).text
                             : member.data;
  }
  // Each sheet is followed by its relationships and its table. Tables are numbered by themselves,
  // not by sheet, so the third sheet holds table2.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                       "xl/workbook.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                       "xl/worksheets/_rels/sheet1.xml.rels", "xl/tables/table1.xml",
                       "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml",
                       "xl/worksheets/_rels/sheet3.xml.rels", "xl/tables/table2.xml"}));
  const std::string& types = texts["[Content_Types].xml"];
  for (const char* table : {"table1", "table2"}) {
    EXPECT_NE(types.find(std::string("<Override PartName=\"/xl/tables/") + table +
                         ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
                         "spreadsheetml.table+xml\"/>"),
              std::string::npos)
        << table;
  }
  EXPECT_EQ(types.substr(types.size() - 8), "</Types>");
  EXPECT_NE(texts["xl/tables/table2.xml"].find("id=\"2\" name=\"Sales_2\""), std::string::npos);
  EXPECT_NE(texts["xl/tables/table2.xml"].find("TableStyleLight9"), std::string::npos);
  EXPECT_NE(texts["xl/worksheets/_rels/sheet3.xml.rels"].find("../tables/table2.xml"),
            std::string::npos);
  // The plain sheet keeps its filter and its hidden name; the table sheets
  // have the table's filter instead.
  const std::string& workbook = texts["xl/workbook.xml"];
  // The ids count sheets from zero, so 1 is the plain sheet and 0 the first table sheet.
  EXPECT_NE(workbook.find("localSheetId=\"1\""), std::string::npos);
  EXPECT_EQ(workbook.find("localSheetId=\"0\""), std::string::npos);
  EXPECT_NE(texts["xl/worksheets/sheet2.xml"].find("<autoFilter"), std::string::npos);
  EXPECT_EQ(texts["xl/worksheets/sheet1.xml"].find("<autoFilter"), std::string::npos);
}

}  // namespace
}  // namespace tabweave
