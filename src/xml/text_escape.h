// XML escaping of cell texts, column names and the sheet name.
#ifndef TABWEAVE_XML_TEXT_ESCAPE_H
#define TABWEAVE_XML_TEXT_ESCAPE_H

#include <cstddef>
#include <string_view>

#include "xml/byte_buffer.h"

namespace tabweave {

// Most bytes one input byte can turn into ("&quot;", "&apos;").
inline constexpr size_t ESCAPE_MAX_EXPANSION = 6;

// Appends `text` with & < > " ' replaced by entities and the C0 control
// bytes other than tab, line feed and carriage return removed, as are the
// noncharacters U+FFFE and U+FFFF, which XML cannot hold.
void escape_text_into(ByteBuffer& out, std::string_view text);

// Same translation written straight to `dst`, which must have room for
// ESCAPE_MAX_EXPANSION * text.size() bytes; returns the bytes written.
size_t escape_text_raw(char* dst, std::string_view text) noexcept;

// True when `text` is not empty and starts or ends with a space (0x20).
// Inline: it runs for every text cell.
inline bool needs_space_preserve(std::string_view text) noexcept {
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

}  // namespace tabweave

#endif
