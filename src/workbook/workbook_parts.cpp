/*
 * Builds the XML of the parts that tie a workbook together: content types, the workbook part, and
 * the relationships of the workbook and its sheets. Apart from the style sheet, which comes from
 * build_styles_xml, a part is assembled front to back in one buffer, fixed fragments alternating
 * with the model's values. The parts refer to one another by numbers taken from a sheet's
 * position, so they must be generated from the same model with its sheets in the same order.
 */
#include "workbook/workbook_parts.h"

#include <string>
#include <string_view>

#include "workbook/auto_filter.h"
#include "workbook/excel_table.h"
#include "workbook/hyperlinks.h"
#include "workbook/package_parts.h"
#include "workbook/sheet_framing.h"
#include "xml/column_letters.h"
#include "xml/text_escape.h"

namespace tabweave {

namespace {

constexpr size_t PART_CAPACITY = 1024;

// Relationships parts need no entry of their own, as the rels default covers them by extension.
// The other parts end in .xml and would pass for plain application/xml without an Override.
constexpr std::string_view TYPES_DEFAULTS =
    "  <Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
    "  <Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "\n";
constexpr std::string_view TYPES_SHEET_OPEN = "  <Override PartName=\"/";
constexpr std::string_view TYPES_SHEET_CLOSE =
    "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "\n";
constexpr std::string_view TYPES_STYLES =
    "  <Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n";
constexpr std::string_view TYPES_TABLE_CONTENT_TYPE = "\" ContentType=\"";
constexpr std::string_view TYPES_OVERRIDE_CLOSE = "\"/>\n";
constexpr std::string_view TYPES_CLOSE = "</Types>";

constexpr std::string_view RELATIONSHIP_ID = "  <Relationship Id=\"rId";
constexpr std::string_view RELATIONSHIP_TYPE = "\" Type=\"";
constexpr std::string_view RELATIONSHIP_TARGET = "\" Target=\"";
constexpr std::string_view RELATIONSHIP_CLOSE = "\"/>\n";
constexpr std::string_view RELATIONSHIPS_CLOSE = "</Relationships>";

constexpr std::string_view SHEETS_OPEN = "\n  <sheets>\n";
constexpr std::string_view SHEET_NAME_OPEN = "    <sheet name=\"";
constexpr std::string_view SHEET_ID_OPEN = "\" sheetId=\"";
constexpr std::string_view SHEET_RID_OPEN = "\" r:id=\"rId";
constexpr std::string_view SHEET_CLOSE = "\"/>\n";
constexpr std::string_view SHEETS_CLOSE = "  </sheets>\n";
constexpr std::string_view DEFINED_NAMES_OPEN = "  <definedNames>";
constexpr std::string_view DEFINED_NAMES_CLOSE = "</definedNames>\n";
constexpr std::string_view WORKBOOK_CLOSE = "</workbook>";
// Formulas are stored with the values they showed when written (or none):
// applications are asked to calculate every one when the file opens.
constexpr std::string_view CALCULATE_ON_LOAD = "  <calcPr fullCalcOnLoad=\"1\"/>\n";

// Counted from the package root, while generate_workbook_rels names the same parts relative to
// xl/; the two have to be changed together.
constexpr std::string_view WORKSHEET_FOLDER = "xl/worksheets/sheet";
constexpr std::string_view XML_EXTENSION = ".xml";

// Sheet numbers and relationship ids count from 1.
uint32_t ordinal(size_t index) { return static_cast<uint32_t>(index + 1); }

// Writes one Relationship element. The type and target go out as they are, so a target with
// characters special to XML must be escaped by the caller.
void append_relationship(ByteBuffer& out, uint32_t id, std::string_view type,
                         std::string_view target_prefix, uint32_t target_number,
                         std::string_view target_suffix) {
  out.append(RELATIONSHIP_ID);
  write_u32_decimal(out, id);
  out.append(RELATIONSHIP_TYPE);
  out.append(type);
  out.append(RELATIONSHIP_TARGET);
  out.append(target_prefix);
  // Numbered targets count from 1, which leaves 0 free to mean a target without a number, such as
  // styles.xml.
  if (target_number != 0) write_u32_decimal(out, target_number);
  out.append(target_suffix);
  out.append(RELATIONSHIP_CLOSE);
}

// The hidden name each filtered sheet needs, after the sheet list.
void append_filter_names(ByteBuffer& out, const WorkbookModel& model) {
  // The element is opened at the first filtered sheet, so a workbook without one gets no
  // definedNames at all.
  bool open = false;
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    const SheetModel& sheet = model.sheets[i];
    const SheetShape shape = shape_of(sheet);
    if (!sheet.options.auto_filter || shape.column_count == 0) continue;
    if (!open) out.append(DEFINED_NAMES_OPEN);
    open = true;
    // The sheet is given by its 0-based position, unlike the sheetId and rId, because a defined
    // name's localSheetId counts from 0.
    append_filter_database_name(out, static_cast<uint32_t>(i), sheet.name, filter_range(shape));
  }
  if (open) out.append(DEFINED_NAMES_CLOSE);
}

bool has_formulas(const WorkbookModel& model) {
  for (const SheetModel& sheet : model.sheets) {
    for (const Column& column : *sheet.columns) {
      if (column.kind == ColumnKind::Formula) return true;
    }
  }
  return false;
}

}  // namespace

std::string worksheet_entry_name(size_t index) {
  std::string name(WORKSHEET_FOLDER);
  name += std::to_string(ordinal(index));
  name += XML_EXTENSION;
  return name;
}

std::string worksheet_rels_entry_name(size_t index) {
  std::string name("xl/worksheets/_rels/sheet");
  name += std::to_string(ordinal(index));
  name += XML_EXTENSION;
  name += ".rels";
  return name;
}

ByteBuffer generate_content_types(const WorkbookModel& model) {
  ByteBuffer out = begin_part(PART_CAPACITY, "Types", NS_CONTENT_TYPES);
  out.append("\n");
  out.append(TYPES_DEFAULTS);
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    out.append(TYPES_SHEET_OPEN);
    out.append(worksheet_entry_name(i));
    out.append(TYPES_SHEET_CLOSE);
  }
  out.append(TYPES_STYLES);
  // Tables are numbered through the workbook, counting only sheets that have one: tables on the
  // first and third sheet become 1 and 2. The table_number given to generate_sheet_rels has to
  // follow the same count.
  uint32_t tables = 0;
  for (const SheetModel& sheet : model.sheets) {
    if (!has_table(sheet, shape_of(sheet))) continue;
    out.append(TYPES_SHEET_OPEN);
    out.append(table_entry_name(++tables));
    out.append(TYPES_TABLE_CONTENT_TYPE);
    out.append(CONTENT_TYPE_TABLE);
    out.append(TYPES_OVERRIDE_CLOSE);
  }
  out.append(TYPES_CLOSE);
  return out;
}

ByteBuffer generate_workbook_rels(const WorkbookModel& model) {
  ByteBuffer out = begin_part(PART_CAPACITY, "Relationships", NS_PACKAGE_RELATIONSHIPS);
  out.append("\n");
  const size_t n = model.sheets.size();
  for (size_t i = 0; i < n; ++i) {
    append_relationship(out, ordinal(i), RELTYPE_WORKSHEET, "worksheets/sheet", ordinal(i),
                        XML_EXTENSION);
  }
  // One past the last sheet index gives the first free id: three sheets take rId1 to rId3 and the
  // styles rId4.
  append_relationship(out, ordinal(n), RELTYPE_STYLES, "styles.xml", 0, "");
  out.append(RELATIONSHIPS_CLOSE);
  return out;
}

ByteBuffer generate_workbook_xml(const WorkbookModel& model) {
  ByteBuffer out = begin_part(PART_CAPACITY, "workbook", NS_SPREADSHEETML_MAIN, true);
  out.append(SHEETS_OPEN);
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    out.append(SHEET_NAME_OPEN);
    escape_text_into(out, model.sheets[i].name);
    out.append(SHEET_ID_OPEN);
    write_u32_decimal(out, ordinal(i));
    out.append(SHEET_RID_OPEN);
    write_u32_decimal(out, ordinal(i));
    out.append(SHEET_CLOSE);
  }
  out.append(SHEETS_CLOSE);
  // The schema fixes the order of these elements: the sheets, then the defined names, then calcPr.
  append_filter_names(out, model);
  if (has_formulas(model)) out.append(CALCULATE_ON_LOAD);
  out.append(WORKBOOK_CLOSE);
  return out;
}

ByteBuffer generate_styles(const WorkbookModel& model) {
  return build_styles_xml(model.styles, model.empty_fill);
}

// Turns a table number into a target and leaves the rest to generate_sheet_rels_to_table: 2
// becomes ../tables/table2.xml, and 0 the empty target that means no table.
ByteBuffer generate_sheet_rels(const SheetModel& sheet, uint32_t table_number) {
  if (table_number == 0) return generate_sheet_rels_to_table(sheet, "");
  // The part's folder is xl/worksheets: the table is one folder over.
  std::string target("../tables/table");
  target += std::to_string(table_number);
  target += XML_EXTENSION;
  return generate_sheet_rels_to_table(sheet, target);
}

ByteBuffer generate_sheet_rels_to_table(const SheetModel& sheet, std::string_view table_target) {
  const uint32_t links = external_link_count(*sheet.columns);
  if (links == 0 && table_target.empty()) return ByteBuffer();
  ByteBuffer out = begin_part(PART_CAPACITY, "Relationships", NS_PACKAGE_RELATIONSHIPS);
  append_link_relationships(out, *sheet.columns);
  if (!table_target.empty()) {
    ByteBuffer target(table_target.size() + 16);
    escape_text_into(target, table_target);
    // The links have taken rId1 up to their count, so with three links the table is rId4. The
    // count must match what append_link_relationships wrote, or two relationships would share an
    // id. The number argument is 0 because the target already holds the table's.
    append_relationship(out, links + 1, RELTYPE_TABLE, target.view(), 0, "");
  }
  out.append(RELATIONSHIPS_CLOSE);
  return out;
}

}  // namespace tabweave
