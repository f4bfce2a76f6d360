// The parts of a one-sheet workbook in the plain format, written out byte
// for byte: what the one-sheet native entry has always written, and so the
// expectation for the parts the writer generates from a one-sheet model.
#ifndef TABWEAVE_TESTS_ONE_SHEET_PARTS_H
#define TABWEAVE_TESTS_ONE_SHEET_PARTS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "common/column.h"
#include "workbook/package_parts.h"
#include "workbook/workbook_model.h"
#include "xml/text_escape.h"

namespace tabweave {

// Line breaks and indentation belong to the expectation, since the parts are given byte for byte.
// The part names have to agree with the relationship targets in WORKBOOK_RELS_XML, which leave out
// the /xl/ folder.
inline constexpr std::string_view CONTENT_TYPES_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
    "  <Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
    "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
    "  <Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>\n"
    "  <Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>\n"
    "  <Override PartName=\"/xl/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>\n"
    "</Types>";

// Targets are relative to the folder of the workbook part, so worksheets/sheet1.xml means
// /xl/worksheets/sheet1.xml. The sheet element in WORKBOOK_XML_SUFFIX refers to rId1, so that id
// has to stay with the worksheet.
inline constexpr std::string_view WORKBOOK_RELS_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n"
    "  <Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"
    "\" Target=\"worksheets/sheet1.xml\"/>\n"
    "  <Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>\n"
    "</Relationships>";

// Ends inside the open quote of the name attribute. It is well-formed XML only with a name and
// WORKBOOK_XML_SUFFIX behind it.
inline constexpr std::string_view WORKBOOK_XML_PREFIX =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    "\">\n"
    "  <sheets>\n"
    "    <sheet name=\"";

// Starts with the quote that closes the sheet's name.
inline constexpr std::string_view WORKBOOK_XML_SUFFIX =
    "\" sheetId=\"1\" r:id=\"rId1\"/>\n"
    "  </sheets>\n"
    "</workbook>";

// Each count attribute has to equal the number of children that follow. The single cell format is
// index 0, and its zero ids point at the first font, fill, border and base format, so removing or
// reordering entries changes what they mean.
inline constexpr std::string_view STYLES_XML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">\n"
    "  <fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>\n"
    "  <fills count=\"2\"><fill><patternFill/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>\n"
    "  <borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "</borders>\n"
    "  <cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>\n"
    "  <cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
    "xfId=\"0\"/></cellXfs>\n"
    "  <cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
    "</cellStyles>\n"
    "</styleSheet>";

// The workbook part naming one sheet, escaped.
inline ByteBuffer build_workbook_xml(std::string_view sheet_name) {
  // Only the name is escaped, because the text around it is markup already. A raw quote in the
  // name would end the attribute and a raw ampersand would make the part malformed. The name's
  // length and characters are not checked here.
  ByteBuffer out(256);
  out.append(WORKBOOK_XML_PREFIX);
  escape_text_into(out, sheet_name);
  out.append(WORKBOOK_XML_SUFFIX);
  return out;
}

// These two stand at namespace scope because sheets hold pointers to their names and columns.
// Locals of model_named would be gone once the model is returned.
inline const std::vector<std::string> NO_NAMES;
inline const std::vector<Column> NO_COLUMNS;

// A workbook of empty sheets with these names, in the plain format.
inline WorkbookModel model_named(const std::vector<std::string>& names) {
  // Sheets follow the order of the names, and duplicate or empty names are taken as they are. An
  // empty list gives a model without sheets.
  WorkbookModel model;
  for (const std::string& name : names) {
    SheetModel sheet;
    sheet.name = name;
    // All sheets share the same two empty lists, and moving a sheet into the model leaves these
    // pointers valid.
    sheet.column_names = &NO_NAMES;
    sheet.columns = &NO_COLUMNS;
    model.sheets.push_back(std::move(sheet));
  }
  return model;
}

}  // namespace tabweave

#endif
