// Text from R: well-formed UTF-8 (RFC 3629), an element's text in UTF-8, and
// character vectors read into text cells with what the text held that a
// caller may want to report.
#ifndef TABWEAVE_LIB_TEXT_READING_H
#define TABWEAVE_LIB_TEXT_READING_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/column.h"
#include "lib/r_api.h"

namespace tabweave {

// True when the n bytes at p are well-formed UTF-8: no overlong forms, no
// surrogate code points, nothing above U+10FFFF, no truncated sequence.
bool is_utf8(const char* p, size_t n) noexcept;

// The element's text in UTF-8, or a null view when it has none: R's
// translation of text marked latin1; the element's own bytes when they are
// well-formed UTF-8; otherwise, for text in a native encoding that
// translates, R's translation.  Translations are made in R's
// transient memory (the caller copies it and releases that memory with
// vmaxset).  "bytes" text has no encoding to translate from.  Calls R: run
// it inside unwind_protect.
std::string_view utf8_text(SEXP element);

// Spreadsheet applications hold at most this many characters in one cell.
inline constexpr size_t MAX_CELL_CHARS = 32767;

// What a read found in the text.  Strings that are not valid UTF-8 are
// written as empty text and counted; a string longer than MAX_CELL_CHARS
// characters is written whole and flagged.
struct TextFindings {
  int64_t invalid_utf8 = 0;
  bool long_text = false;
  // When set: one entry per element read, 1 where the text was not valid.
  std::vector<uint8_t>* invalid_marks = nullptr;
};

// The first `count` elements of a character vector as cells, in UTF-8
// (utf8_text); an element without a UTF-8 form is an empty text.  With
// `na_is_missing`, R's NA string gives a missing cell; otherwise it is the
// text "NA".  `findings` may be null when nobody reports.  `scratch` is
// reused between calls.  Runs its R calls under unwind_protect.
TextCells read_strings(SEXP strings, R_xlen_t count, bool na_is_missing,
                       TextFindings* findings, std::vector<int32_t>& scratch);

}  // namespace tabweave

#endif
