/*
 * Defines the fixed XML strings shared by the part writers, and begin_part, which starts a part
 * with them. The URIs are macros first because adjacent literals join at compile time, which
 * string_view constants cannot do; the macros are undefined at the end, leaving only the
 * constants.
 */
#include "workbook/package_parts.h"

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

// These views point at string literals, so copies stay valid for the whole run. Their extern
// declarations in the header give them external linkage, which a namespace-scope const lacks by
// default.
const std::string_view NS_SPREADSHEETML_MAIN = TW_NS_SPREADSHEETML_MAIN;
const std::string_view NS_OFFICEDOC_RELATIONSHIPS = TW_NS_OFFICEDOC_RELATIONSHIPS;
const std::string_view NS_CONTENT_TYPES = TW_NS_CONTENT_TYPES;
const std::string_view NS_PACKAGE_RELATIONSHIPS = TW_NS_PACKAGE_RELATIONSHIPS;
const std::string_view RELTYPE_WORKSHEET = TW_RELTYPE_WORKSHEET;
const std::string_view RELTYPE_STYLES = TW_RELTYPE_STYLES;
const std::string_view XML_DECLARATION = TW_XML_DECLARATION;

const std::string_view ROOT_RELS_XML =
    TW_XML_DECLARATION
    "<Relationships xmlns=\"" TW_NS_PACKAGE_RELATIONSHIPS "\">\n"
    "  <Relationship Id=\"rId1\" Type=\"" TW_RELTYPE_OFFICE_DOCUMENT
    "\" Target=\"xl/workbook.xml\"/>\n"
    "</Relationships>";

// The caller appends the content and the root's closing tag. `root` and `ns` are written without
// escaping.
ByteBuffer begin_part(size_t capacity, std::string_view root, std::string_view ns,
                      bool refers_to_parts) {
  ByteBuffer out(capacity);
  out.append(XML_DECLARATION);
  out.append("<");
  out.append(root);
  out.append(" xmlns=\"");
  out.append(ns);
  if (refers_to_parts) {
    // The leading quote ends the xmlns value, so the same final piece closes the tag in both
    // cases.
    out.append("\" xmlns:r=\"");
    out.append(NS_OFFICEDOC_RELATIONSHIPS);
  }
  out.append("\">");
  return out;
}

#undef TW_NS_CONTENT_TYPES
#undef TW_NS_PACKAGE_RELATIONSHIPS
#undef TW_NS_OFFICEDOC_RELATIONSHIPS
#undef TW_NS_SPREADSHEETML_MAIN
#undef TW_RELTYPE_OFFICE_DOCUMENT
#undef TW_RELTYPE_WORKSHEET
#undef TW_RELTYPE_STYLES
#undef TW_XML_DECLARATION

}  // namespace tabweave
