// Adding sheets to a workbook through the core: the old entries copied
// byte for byte, a sheet of the same name replaced at its place, ours
// after the rest with their formats moved past the old ones; an interrupt
// or a refusal leaves the old file as it was.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "workbook_test_support.h"
#include "writer/append_workbook.h"
#include "writer/write_workbook.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::inflate_raw;
using testing_support::parse_zip;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::text_column;
using testing_support::write_file;

struct Sheet {
  std::string name;
  std::vector<std::string> names;
  std::vector<Column> columns;
};

Sheet text_sheet(std::string name, std::string header, const std::vector<std::string>& cells) {
  Sheet sheet;
  sheet.name = std::move(name);
  sheet.names = {std::move(header)};
  sheet.columns.push_back(text_column(cells));
  return sheet;
}

WorkbookModel model_of(std::vector<Sheet>& sheets) {
  WorkbookModel model;
  model.empty_fill = EmptyFill::ExplicitNone;
  for (Sheet& s : sheets) {
    SheetModel sheet;
    sheet.name = s.name;
    sheet.column_names = &s.names;
    sheet.columns = &s.columns;
    sheet.options.auto_filter = true;
    model.sheets.push_back(std::move(sheet));
  }
  return model;
}

const testing_support::ZipMember* member(const testing_support::ZipArchive& zip,
                                         const std::string& name) {
  for (const auto& m : zip.members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

std::string text_of(const testing_support::ZipMember& m) {
  return m.method == 8 ? inflate_raw(m.data).text : m.data;
}

// A workbook of two sheets, "one" and "Two", written by the writer.
std::string write_old(const TempDir& dir) {
  std::vector<Sheet> sheets(2);
  sheets[0] = text_sheet("one", "a", {"kept", "rows"});
  sheets[1] = text_sheet("Two", "b", {"old"});
  WorkbookModel model = model_of(sheets);
  const std::string path = dir.file("book.xlsx");
  EXPECT_FALSE(write_workbook(path, model, 1));
  return path;
}

TEST(AppendWorkbook, ReplacesByNameAddsAfterAndCopiesTheRest) {
  TempDir dir;
  const std::string path = write_old(dir);
  const auto old_zip = parse_zip(read_file(path));

  const double days[] = {45292.0};
  std::vector<Sheet> sheets(2);
  sheets[0] = text_sheet("two", "new b", {"replaced"});
  sheets[1].name = "three";
  sheets[1].names = {"when"};
  sheets[1].columns.push_back(Column::real(days, 1));
  WorkbookModel model = model_of(sheets);
  sheets[1].columns[0].set_style(model.styles.number_format(NumberFormat::Date));

  std::variant<PreparedAppend, WriteError> prepared = prepare_append(path, model);
  ASSERT_TRUE(std::holds_alternative<PreparedAppend>(prepared));
  PreparedAppend& append = std::get<PreparedAppend>(prepared);
  ASSERT_FALSE(append.creates_new());
  for (Sheet& s : sheets) append.move_styles(s.columns);
  ASSERT_FALSE(write_appended(path, append, model, 1));

  const auto zip = parse_zip(read_file(path));
  std::vector<std::string> names;
  for (const auto& m : zip.members) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                       "xl/workbook.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                       "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"}));
  // Untouched entries: the same stored or compressed bytes.
  for (const char* kept : {"_rels/.rels", "xl/worksheets/sheet1.xml"}) {
    EXPECT_EQ(member(zip, kept)->data, member(old_zip, kept)->data) << kept;
    EXPECT_EQ(member(zip, kept)->crc, member(old_zip, kept)->crc) << kept;
  }
  const std::string workbook = text_of(*member(zip, "xl/workbook.xml"));
  // The old list as it was, "Two" renamed as given; the new sheet at its end.
  EXPECT_NE(workbook.find("    <sheet name=\"one\" sheetId=\"1\" r:id=\"rId1\"/>\n"
                          "    <sheet name=\"two\" sheetId=\"2\" r:id=\"rId2\"/>\n"
                          "  <sheet name=\"three\" sheetId=\"3\" r:id=\"rId4\"/></sheets>"),
            std::string::npos)
      << workbook;
  // One filter name per sheet: the replaced sheet's old one gave way to its new one.
  size_t filters = 0;
  for (size_t at = workbook.find("_FilterDatabase"); at != std::string::npos;
       at = workbook.find("_FilterDatabase", at + 1)) {
    ++filters;
  }
  EXPECT_EQ(filters, 3u);
  EXPECT_NE(workbook.find("localSheetId=\"1\" hidden=\"1\">&apos;two&apos;!$A$1:$A$2<"),
            std::string::npos);
  EXPECT_NE(text_of(*member(zip, "xl/worksheets/sheet2.xml")).find("replaced"),
            std::string::npos);
  // The old style sheet had the plain and the header format; ours follow.
  const std::string styles = text_of(*member(zip, "xl/styles.xml"));
  EXPECT_NE(styles.find("<cellXfs count=\"3\">"), std::string::npos) << styles;
  EXPECT_NE(text_of(*member(zip, "xl/worksheets/sheet3.xml")).find("<c r=\"A2\" s=\"2\"><v>45292"),
            std::string::npos);
  EXPECT_NE(text_of(*member(zip, "[Content_Types].xml"))
                .find("<Override PartName=\"/xl/worksheets/sheet3.xml\""),
            std::string::npos);
}

bool always(void*) { return true; }

TEST(AppendWorkbook, InterruptsAndRefusalsLeaveTheOldFileAsItWas) {
  TempDir dir;
  const std::string path = write_old(dir);
  const std::string before = read_file(path);
  std::vector<Sheet> sheets(1);
  sheets[0] = text_sheet("new", "x", {"y"});
  WorkbookModel model = model_of(sheets);

  std::variant<PreparedAppend, WriteError> prepared = prepare_append(path, model);
  ASSERT_TRUE(std::holds_alternative<PreparedAppend>(prepared));
  WriteOptions options;
  options.interrupt.poll = &always;
  const std::optional<WriteError> error =
      write_appended(path, std::get<PreparedAppend>(prepared), model, 1, options);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is_cancelled());
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  write_file(dir.file("notes.xlsx"), "just text");
  std::variant<PreparedAppend, WriteError> refused = prepare_append(dir.file("notes.xlsx"), model);
  ASSERT_TRUE(std::holds_alternative<WriteError>(refused));
  EXPECT_EQ(std::get<WriteError>(refused).display(),
            "cannot add sheets to it: it is not an xlsx workbook (not a ZIP archive)");

  std::variant<PreparedAppend, WriteError> fresh = prepare_append(dir.file("none.xlsx"), model);
  ASSERT_TRUE(std::holds_alternative<PreparedAppend>(fresh));
  EXPECT_TRUE(std::get<PreparedAppend>(fresh).creates_new());
}

}  // namespace
}  // namespace tabweave
