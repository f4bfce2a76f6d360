// Workbooks of several sheets and with formatted (date) columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workbook_test_support.h"
#include "writer/write_workbook.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::parse_zip;
using testing_support::inflate_raw;
using testing_support::read_file;
using testing_support::reference_crc;
using testing_support::TempDir;
using testing_support::text_column;

// Owns the names and columns that a SheetModel only points to, so it has to outlive each model
// built from it.
struct Sheet {
  std::string name;
  std::vector<std::string> names;
  std::vector<Column> columns;
};

// The returned model borrows pointers into `sheets`. Resizing or destroying that vector while the
// model is in use would leave them dangling, whereas a change made to a column afterwards is still
// seen through the model.
WorkbookModel model_of(std::vector<Sheet>& sheets) {
  WorkbookModel model;
  model.empty_fill = EmptyFill::ExplicitNone;
  for (size_t i = 0; i < sheets.size(); ++i) {
    SheetModel sheet;
    sheet.name = sheets[i].name;
    sheet.column_names = &sheets[i].names;
    sheet.columns = &sheets[i].columns;
    sheet.options.selected = i == 0;
    model.sheets.push_back(std::move(sheet));
  }
  return model;
}

TEST(WriteWorkbookSheets, EverySheetInOrderWithItsOwnRows) {
  std::vector<int32_t> many(5000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int32_t>(i);
  const double days[] = {45292.0, 45293.25};
  std::vector<Sheet> sheets(3);
  sheets[0].name = "numbers";
  sheets[0].names = {"n"};
  sheets[0].columns.push_back(Column::integer(many.data(), static_cast<int64_t>(many.size())));
  sheets[1].name = "empty";
  sheets[2].name = "a&b";
  sheets[2].names = {"when", "what"};
  sheets[2].columns.push_back(Column::real(days, 2));
  sheets[2].columns.push_back(text_column({"x", "y"}));

  WorkbookModel model = model_of(sheets);
  // The style is registered in this model's own style table, so it can be set only after model_of
  // has run. It still reaches the writer because the model holds the address of this column
  // vector. The cells below carry it as s="1".
  sheets[2].columns[0].set_style(model.styles.number_format(NumberFormat::DateTime));

  TempDir dir;
  const fs::path path = dir / "three.xlsx";
  ASSERT_FALSE(write_workbook(path.string(), model, 1));
  const auto zip = parse_zip(read_file(path));
  const std::vector<std::string> entries = {
      "[Content_Types].xml", "_rels/.rels",          "xl/_rels/workbook.xml.rels",
      "xl/workbook.xml",     "xl/styles.xml",        "xl/worksheets/sheet1.xml",
      "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"};
  ASSERT_EQ(zip.members.size(), entries.size());
  std::vector<std::string> texts;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(zip.members[i].name, entries[i]);
    // The first five parts are stored, so their bytes are already the text. The worksheets, from
    // index 5 on, must be inflated first, because the recorded checksum and size cover the
    // uncompressed text.
    texts.push_back(i < 5 ? zip.members[i].data : inflate_raw(zip.members[i].data).text);
    EXPECT_EQ(reference_crc(texts.back()), zip.members[i].crc) << entries[i];
    EXPECT_EQ(texts.back().size(), zip.members[i].uncompressed_size) << entries[i];
  }
  EXPECT_EQ(zip.end_entry_count, entries.size());

  // The third sheet, at index 2, gets sheetId 3 and rId3, and the ampersand in its name must be
  // escaped.
  EXPECT_NE(texts[3].find("<sheet name=\"a&amp;b\" sheetId=\"3\" r:id=\"rId3\"/>"),
            std::string::npos);
  EXPECT_NE(texts[4].find("<numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/>"),
            std::string::npos);
  EXPECT_NE(texts[4].find("<cellXfs count=\"2\">"), std::string::npos);

  // Only the first tab is selected; each sheet has its own dimension.
  EXPECT_NE(texts[5].find("<dimension ref=\"A1:A5001\"/><sheetViews><sheetView "
                          "tabSelected=\"1\" workbookViewId=\"0\"/>"),
            std::string::npos);
  // Values start at 0 below a header in row 1, so value v sits in row v + 2: 4999 lands in row
  // 5001.
  EXPECT_NE(texts[5].find("<row r=\"5001\"><c r=\"A5001\"><v>4999</v></c></row></sheetData>"),
            std::string::npos);
  // With neither names nor columns there is not even a header row, yet the dimension still names
  // one cell.
  EXPECT_NE(texts[6].find("<dimension ref=\"A1:A1\"/><sheetViews><sheetView "
                          "workbookViewId=\"0\"/></sheetViews><sheetFormatPr "
                          "defaultRowHeight=\"15\"/><sheetData></sheetData>"),
            std::string::npos);
  EXPECT_NE(texts[7].find("<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45292.0</v></c><c r=\"B2\" "
                          "t=\"inlineStr\"><is><t>x</t></is></c></row><row r=\"3\"><c r=\"A3\" "
                          "s=\"1\"><v>45293.25</v></c>"),
            std::string::npos);
  EXPECT_EQ(texts[7].find("tabSelected"), std::string::npos);
}

TEST(WriteWorkbookSheets, LimitOfALaterSheetLeavesTheFileAlone) {
  std::vector<Sheet> sheets(2);
  sheets[0].name = "ok";
  sheets[1].name = "wide";
  // One name over the limit is enough without any column data. The first sheet is valid, so
  // checking each sheet only when its turn to be written came would already have replaced the old
  // file.
  sheets[1].names.assign(16385, "c");
  WorkbookModel model = model_of(sheets);
  TempDir dir;
  const fs::path path = dir / "kept.xlsx";
  testing_support::write_file(path, "old");
  const auto error = write_workbook(path.string(), model, 1);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "column count 16385 exceeds Excel limit of 16,384");
  EXPECT_EQ(read_file(path), "old");
}

}  // namespace
}  // namespace tabweave
