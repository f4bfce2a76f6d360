#include "workbook/package_parts.h"

#include "xml/text_escape.h"

namespace tabweave {

// The ECMA-376 Transitional (2006) namespace and relationship-type URIs.
#define TW_NS_CONTENT_TYPES "http://schemas.openxmlformats.org/package/2006/content-types"
#define TW_NS_PACKAGE_RELATIONSHIPS "http://schemas.openxmlformats.org/package/2006/relationships"
#define TW_NS_OFFICEDOC_RELATIONSHIPS \
  "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define TW_NS_SPREADSHEETML_MAIN "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define TW_RELTYPE_OFFICE_DOCUMENT TW_NS_OFFICEDOC_RELATIONSHIPS "/officeDocument"
#define TW_RELTYPE_WORKSHEET TW_NS_OFFICEDOC_RELATIONSHIPS "/worksheet"
#define TW_RELTYPE_STYLES TW_NS_OFFICEDOC_RELATIONSHIPS "/styles"
#define TW_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"

const std::string_view NS_SPREADSHEETML_MAIN = TW_NS_SPREADSHEETML_MAIN;
const std::string_view NS_OFFICEDOC_RELATIONSHIPS = TW_NS_OFFICEDOC_RELATIONSHIPS;
const std::string_view NS_CONTENT_TYPES = TW_NS_CONTENT_TYPES;
const std::string_view NS_PACKAGE_RELATIONSHIPS = TW_NS_PACKAGE_RELATIONSHIPS;
const std::string_view RELTYPE_WORKSHEET = TW_RELTYPE_WORKSHEET;
const std::string_view RELTYPE_STYLES = TW_RELTYPE_STYLES;
const std::string_view XML_DECLARATION = TW_XML_DECLARATION;

const std::string_view CONTENT_TYPES_XML =
    TW_XML_DECLARATION
    "<Types xmlns=\"" TW_NS_CONTENT_TYPES "\">\n"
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

const std::string_view ROOT_RELS_XML =
    TW_XML_DECLARATION
    "<Relationships xmlns=\"" TW_NS_PACKAGE_RELATIONSHIPS "\">\n"
    "  <Relationship Id=\"rId1\" Type=\"" TW_RELTYPE_OFFICE_DOCUMENT
    "\" Target=\"xl/workbook.xml\"/>\n"
    "</Relationships>";

const std::string_view WORKBOOK_RELS_XML =
    TW_XML_DECLARATION
    "<Relationships xmlns=\"" TW_NS_PACKAGE_RELATIONSHIPS "\">\n"
    "  <Relationship Id=\"rId1\" Type=\"" TW_RELTYPE_WORKSHEET
    "\" Target=\"worksheets/sheet1.xml\"/>\n"
    "  <Relationship Id=\"rId2\" Type=\"" TW_RELTYPE_STYLES "\" Target=\"styles.xml\"/>\n"
    "</Relationships>";

const std::string_view WORKBOOK_XML_PREFIX =
    TW_XML_DECLARATION
    "<workbook xmlns=\"" TW_NS_SPREADSHEETML_MAIN "\" xmlns:r=\"" TW_NS_OFFICEDOC_RELATIONSHIPS
    "\">\n"
    "  <sheets>\n"
    "    <sheet name=\"";

const std::string_view WORKBOOK_XML_SUFFIX =
    "\" sheetId=\"1\" r:id=\"rId1\"/>\n"
    "  </sheets>\n"
    "</workbook>";

const std::string_view STYLES_XML =
    TW_XML_DECLARATION
    "<styleSheet xmlns=\"" TW_NS_SPREADSHEETML_MAIN "\">\n"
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

#undef TW_NS_CONTENT_TYPES
#undef TW_NS_PACKAGE_RELATIONSHIPS
#undef TW_NS_OFFICEDOC_RELATIONSHIPS
#undef TW_NS_SPREADSHEETML_MAIN
#undef TW_RELTYPE_OFFICE_DOCUMENT
#undef TW_RELTYPE_WORKSHEET
#undef TW_RELTYPE_STYLES
#undef TW_XML_DECLARATION

ByteBuffer build_workbook_xml(std::string_view sheet_name) {
  ByteBuffer out(256);
  out.append(WORKBOOK_XML_PREFIX);
  escape_text_into(out, sheet_name);
  out.append(WORKBOOK_XML_SUFFIX);
  return out;
}

}  // namespace tabweave
