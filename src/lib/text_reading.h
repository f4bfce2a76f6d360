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
#include "xml/utf8_validation.h"

namespace tabweave {

// The element's text in UTF-8, or a null view when it has none: its own
// bytes when they are ASCII, whatever its mark; R's translation of other
// text marked latin1; the element's own bytes when they are
// well-formed UTF-8; otherwise, for text in a native encoding that
// translates, R's translation.  Translations are made in R's
// transient memory (the caller copies it and releases that memory with
// vmaxset).  "bytes" text has no encoding to translate from.  Calls R: run
// it inside unwind_protect.
std::string_view utf8_text(SEXP element);

// Whether text in R's native encoding can be translated: not when that is
// UTF-8 (invalid bytes stay invalid) nor ASCII, as in the C locale (bytes
// above 0x7F mean nothing there, and R would turn them into "<ff>").
// Calls R: run it inside unwind_protect.
bool native_text_translates();

// The slot of a string in a direct-mapped table of `slots` entries (a power
// of two) keyed by its address: R keeps one copy of each distinct string,
// so the repeats of a column's values are found at their first reading's
// slot; a slot holds the last string that hashed there, so a column of many
// distinct strings only ever misses.
inline size_t string_slot(SEXP element, size_t slots) noexcept {
  const auto address = reinterpret_cast<uintptr_t>(element);
  // Strings are at least 8-byte aligned: the low bits say nothing.
  return static_cast<size_t>((address >> 3) ^ (address >> 12)) & (slots - 1);
}

// How many elements ahead a pass over an element array asks for a
// string's memory: each string is an object of its own, and a pass that
// does little with each one waits mostly for the next one to arrive.
inline constexpr R_xlen_t STRING_PREFETCH_AHEAD = 12;

// Starts loading a string's header and first bytes into the cache.
inline void prefetch_string(SEXP element) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  const char* at = reinterpret_cast<const char*>(element);
  __builtin_prefetch(at);
  __builtin_prefetch(at + 64);
#else
  (void)element;
#endif
}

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

// What the writer needs to know of the first `count` elements of a
// character vector before their cells (NA: missing), read in the same
// UTF-8 form as read_strings gives them: the bytes of all texts, the widest
// text's display characters up to `width_cap`, whether any is missing; and
// in `findings` (may be null) what they held.  `elements` is the vector's
// element array, or null to read the elements one by one (an ALTREP vector
// that makes them on demand).  Runs its R calls under unwind_protect.
TextSummary summarise_strings(SEXP strings, const SEXP* elements, R_xlen_t count,
                              TextFindings* findings, uint32_t width_cap);

}  // namespace tabweave

#endif
