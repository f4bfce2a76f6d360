// XML escaping of cell texts, column names and the sheet name.
#ifndef TABWEAVE_XML_TEXT_ESCAPE_H
#define TABWEAVE_XML_TEXT_ESCAPE_H

#include <string_view>

#include "xml/byte_buffer.h"

namespace tabweave {

// Appends `text` with & < > " ' replaced by entities and the C0 control
// bytes other than tab, line feed and carriage return removed.
void escape_text_into(ByteBuffer& out, std::string_view text);

// True when `text` is not empty and starts or ends with a space (0x20).
bool needs_space_preserve(std::string_view text);

}  // namespace tabweave

#endif
