// What every package part is written with: the namespace and
// relationship-type URIs, the XML declaration, and the one part that never
// changes, the package relationships.
#ifndef TABWEAVE_WORKBOOK_PACKAGE_PARTS_H
#define TABWEAVE_WORKBOOK_PACKAGE_PARTS_H

#include <cstddef>
#include <string_view>

#include "common/byte_buffer.h"

namespace tabweave {

extern const std::string_view ROOT_RELS_XML;       // 300 bytes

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

// A new part of `capacity` bytes: the declaration and the opening tag of its
// root element, <root xmlns="ns"> (with xmlns:r, the relationships
// namespace, for a part that refers to others).
ByteBuffer begin_part(size_t capacity, std::string_view root, std::string_view ns,
                      bool refers_to_parts = false);

}  // namespace tabweave

#endif
