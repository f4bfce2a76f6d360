// XML escaping of cell texts, column names and the sheet name.
#ifndef TABWEAVE_XML_TEXT_ESCAPE_H
#define TABWEAVE_XML_TEXT_ESCAPE_H

#include <cstddef>
#include <string_view>

#include "common/byte_buffer.h"

namespace tabweave {

// Most output bytes per input byte ("&quot;", "&apos;"); an escaped
// underscore takes seven, but always comes with six plain bytes after it.
inline constexpr size_t ESCAPE_MAX_EXPANSION = 6;

// Appends `text` with & < > " ' replaced by entities, carriage return
// written as "&#13;" (a literal one would reach readers as a line feed), the
// C0 control bytes other than tab, line feed and carriage return removed, as
// are the noncharacters U+FFFE and U+FFFF, which XML cannot hold.  An
// underscore that starts "_xHHHH_" (four hex digits, in the text less its
// removed bytes) is written "_x005F_", so that spreadsheet readers, which
// decode "_xHHHH_" as U+HHHH, give back the text as it was.
void escape_text_into(ByteBuffer& out, std::string_view text);

// Same translation written straight to `dst`, which must have room for
// ESCAPE_MAX_EXPANSION * text.size() bytes; returns the length of the
// result.  Bytes of that room past the result may be overwritten: a text is
// copied in whole blocks.
size_t escape_text_raw(char* dst, std::string_view text) noexcept;

// True when `text` is not empty and starts or ends with a space (0x20).
// Inline: it runs for every text cell.
inline bool needs_space_preserve(std::string_view text) noexcept {
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

}  // namespace tabweave

#endif
