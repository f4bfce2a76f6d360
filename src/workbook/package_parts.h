// The five fixed parts of the package and the workbook part.
#ifndef TABWEAVE_WORKBOOK_PACKAGE_PARTS_H
#define TABWEAVE_WORKBOOK_PACKAGE_PARTS_H

#include <string_view>

#include "common/byte_buffer.h"

namespace tabweave {

extern const std::string_view CONTENT_TYPES_XML;   // 696 bytes
extern const std::string_view ROOT_RELS_XML;       // 300 bytes
extern const std::string_view WORKBOOK_RELS_XML;  // 431 bytes
extern const std::string_view WORKBOOK_XML_PREFIX;  // 239 bytes
extern const std::string_view WORKBOOK_XML_SUFFIX;  // 51 bytes
extern const std::string_view STYLES_XML;          // 694 bytes

// Namespace and relationship-type URIs written into the parts.
extern const std::string_view NS_SPREADSHEETML_MAIN;
extern const std::string_view NS_OFFICEDOC_RELATIONSHIPS;
// The same URIs and the declaration, for the parts generated per workbook.
extern const std::string_view NS_CONTENT_TYPES;
extern const std::string_view NS_PACKAGE_RELATIONSHIPS;
extern const std::string_view RELTYPE_WORKSHEET;
extern const std::string_view RELTYPE_STYLES;
// "<?xml ...?>" and its line feed: the first line of every part.
extern const std::string_view XML_DECLARATION;

ByteBuffer build_workbook_xml(std::string_view sheet_name);

}  // namespace tabweave

#endif
