// Adding sheets to a workbook through the core: the old entries copied
// byte for byte, a sheet of the same name replaced at its place, ours
// after the rest with their formats moved past the old ones, their tables
// and rules fitted among the workbook's own; an interrupt or a refusal
// leaves the old file as it was.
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

std::vector<std::string> member_names(const testing_support::ZipArchive& zip) {
  std::vector<std::string> names;
  for (const auto& m : zip.members) names.push_back(m.name);
  return names;
}

// Adds `model`'s sheets (over `sheets`) to the workbook at `path`, their
// cells pointed at the merged style sheet.
void append_to(const std::string& path, std::vector<Sheet>& sheets, const WorkbookModel& model) {
  std::variant<PreparedAppend, WriteError> prepared = prepare_append(path, model);
  ASSERT_TRUE(std::holds_alternative<PreparedAppend>(prepared));
  PreparedAppend& append = std::get<PreparedAppend>(prepared);
  ASSERT_FALSE(append.creates_new());
  for (Sheet& s : sheets) append.move_styles(s.columns);
  ASSERT_FALSE(write_appended(path, append, model, 1));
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

  append_to(path, sheets, model);
  if (HasFatalFailure()) return;

  const auto zip = parse_zip(read_file(path));
  EXPECT_EQ(member_names(zip), (std::vector<std::string>{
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

// A table named `name` on the sheet, in place of its filter.
void give_table(SheetModel& sheet, std::string name) {
  ExcelTable table;
  table.name = std::move(name);
  table.style = "TableStyleMedium2";
  sheet.options.table = table;
  sheet.options.auto_filter = false;
}

// A rule on the sheet's first column showing `colour` text above zero.
void give_rule(WorkbookModel& model, SheetModel& sheet, const char* colour) {
  DifferentialFormat format;
  format.font_colour = colour;
  ConditionalRule rule;
  rule.kind = RuleKind::CellValue;
  rule.comparison = Comparison::Greater;
  rule.values.push_back(RuleValue());
  rule.format = model.styles.differential_index_of(format);
  sheet.options.conditional_formats.push_back(rule);
}

size_t count_in(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(AppendWorkbook, TablesAndRulesFitAmongTheWorkbooksOwn) {
  TempDir dir;
  // The old workbook: "one" with a table named "Added" and a rule, "Two"
  // with a table "Two".
  std::vector<Sheet> old_sheets(2);
  old_sheets[0] = text_sheet("one", "a", {"1", "2"});
  old_sheets[1] = text_sheet("Two", "b", {"old"});
  WorkbookModel old_model = model_of(old_sheets);
  give_table(old_model.sheets[0], "Added");
  give_rule(old_model, old_model.sheets[0], "FF00B050");
  give_table(old_model.sheets[1], "Two");
  const std::string path = dir.file("book.xlsx");
  ASSERT_FALSE(write_workbook(path, old_model, 1));
  const auto old_zip = parse_zip(read_file(path));

  // "two" replaces "Two" and its table; "added" is new, its table's name
  // taken by the table on "one".
  std::vector<Sheet> sheets(2);
  sheets[0] = text_sheet("two", "new b", {"replaced"});
  sheets[1] = text_sheet("added", "x", {"3", "4"});
  WorkbookModel model = model_of(sheets);
  give_table(model.sheets[0], "Two");
  give_table(model.sheets[1], "added");
  give_rule(model, model.sheets[1], "FFC00000");
  give_rule(model, model.sheets[1], "FF0070C0");

  append_to(path, sheets, model);
  if (HasFatalFailure()) return;

  const auto zip = parse_zip(read_file(path));
  // The old "Two"'s table went with it; part names already used are not
  // used again.
  EXPECT_EQ(member_names(zip), (std::vector<std::string>{
                              "[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                              "xl/workbook.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml",
                              "xl/worksheets/_rels/sheet1.xml.rels", "xl/tables/table1.xml",
                              "xl/worksheets/sheet2.xml", "xl/worksheets/_rels/sheet2.xml.rels",
                              "xl/tables/table3.xml", "xl/worksheets/sheet3.xml",
                              "xl/worksheets/_rels/sheet3.xml.rels", "xl/tables/table4.xml"}));
  for (const char* kept : {"xl/tables/table1.xml", "xl/worksheets/sheet1.xml",
                           "xl/worksheets/_rels/sheet1.xml.rels"}) {
    EXPECT_EQ(member(zip, kept)->data, member(old_zip, kept)->data) << kept;
  }
  // The freed name is used again; the taken one gets a suffix; ids are
  // unique among the tables kept.
  const std::string replaced_table = text_of(*member(zip, "xl/tables/table3.xml"));
  EXPECT_NE(replaced_table.find("id=\"2\" name=\"Two\" displayName=\"Two\" ref=\"A1:A2\""),
            std::string::npos)
      << replaced_table;
  const std::string added_table = text_of(*member(zip, "xl/tables/table4.xml"));
  EXPECT_NE(added_table.find("id=\"3\" name=\"added_2\" displayName=\"added_2\" ref=\"A1:A3\""),
            std::string::npos)
      << added_table;
  EXPECT_NE(text_of(*member(zip, "xl/worksheets/_rels/sheet2.xml.rels"))
                .find("Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "relationships/table\" Target=\"../tables/table3.xml\""),
            std::string::npos);
  EXPECT_NE(text_of(*member(zip, "xl/worksheets/_rels/sheet3.xml.rels"))
                .find("Target=\"../tables/table4.xml\""),
            std::string::npos);
  EXPECT_NE(text_of(*member(zip, "xl/worksheets/sheet3.xml"))
                .find("<tableParts count=\"1\"><tablePart r:id=\"rId1\"/></tableParts>"),
            std::string::npos);
  const std::string types = text_of(*member(zip, "[Content_Types].xml"));
  EXPECT_EQ(count_in(types, "table+xml"), 3u) << types;
  EXPECT_EQ(types.find("/xl/tables/table2.xml"), std::string::npos) << types;
  for (const char* part : {"/xl/tables/table1.xml", "/xl/tables/table3.xml",
                           "/xl/tables/table4.xml"}) {
    EXPECT_NE(types.find(part), std::string::npos) << part;
  }
  // The old rule's differential format stays first; ours follow it, and
  // our rules point at them.
  const std::string styles = text_of(*member(zip, "xl/styles.xml"));
  EXPECT_EQ(count_in(styles, "<dxf>"), 3u) << styles;
  EXPECT_NE(styles.find("<dxfs count=\"3\"><dxf><font><color rgb=\"FF00B050\"/></font></dxf>"
                        "<dxf><font><color rgb=\"FFC00000\"/></font></dxf>"
                        "<dxf><font><color rgb=\"FF0070C0\"/></font></dxf></dxfs>"),
            std::string::npos)
      << styles;
  EXPECT_EQ(text_of(*member(zip, "xl/worksheets/sheet1.xml")),
            text_of(*member(old_zip, "xl/worksheets/sheet1.xml")));
  const std::string added_sheet = text_of(*member(zip, "xl/worksheets/sheet3.xml"));
  EXPECT_NE(added_sheet.find("<cfRule type=\"cellIs\" dxfId=\"1\" priority=\"1\""),
            std::string::npos)
      << added_sheet;
  EXPECT_NE(added_sheet.find("<cfRule type=\"cellIs\" dxfId=\"2\" priority=\"2\""),
            std::string::npos)
      << added_sheet;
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

// The workbook changed under us between reading its directory and copying
// its entries: the copy fails with the entry's name, and neither a
// temporary file nor a replaced workbook is left.
TEST(AppendWorkbook, WorkbookCutShortBeforeTheCopyIsAnError) {
  TempDir dir;
  const std::string path = write_old(dir);
  std::vector<Sheet> sheets(1);
  sheets[0] = text_sheet("new", "x", {"y"});
  WorkbookModel model = model_of(sheets);
  std::variant<PreparedAppend, WriteError> prepared = prepare_append(path, model);
  ASSERT_TRUE(std::holds_alternative<PreparedAppend>(prepared));
  // Cut short after it was read: the entries' bytes are no longer there.
  fs::resize_file(path, 40);
  const std::string cut = read_file(path);
  const std::optional<WriteError> error =
      write_appended(path, std::get<PreparedAppend>(prepared), model, 1);
  ASSERT_TRUE(error);
  EXPECT_NE(error->display().find("was cut short while it was read"), std::string::npos)
      << error->display();
  EXPECT_EQ(read_file(path), cut);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tabweave
