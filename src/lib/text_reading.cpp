#include "lib/text_reading.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "lib/call_boundary.h"
#include "workbook/column_widths.h"

namespace tabweave {

// Every R call below runs inside unwind_protect (lib/call_boundary.h): its
// lambdas only read R objects into plain values and into storage that the
// C++ side sized beforehand, so a jump out of R skips no destructor.

bool native_text_translates() {
  SEXP probe = PROTECT(Rf_mkCharLenCE("\xc3\xa9", 2, CE_NATIVE));
  const char* translated = Rf_translateCharUTF8(probe);
  const bool translates =
      std::strcmp(translated, "\xc3\xa9") != 0 && std::strchr(translated, '<') == nullptr;
  UNPROTECT(1);
  return translates;
}

namespace {

// Characters of valid UTF-8: the bytes that do not continue a sequence.
size_t utf8_chars(std::string_view text) noexcept {
  size_t chars = 0;
  for (unsigned char byte : text) chars += (byte & 0xC0) != 0x80;
  return chars;
}

// An ordinary character vector is read in one pass that points the cells at
// R's own bytes: the strings are immutable and the vector keeps them alive
// for the whole call (it is reachable from the call's arguments), so nothing
// is copied.  An ALTREP vector may make each element on demand and drop it
// again, so its text is copied: a first pass measures and validates every
// element, a second copies into storage reserved to the exact total.

// Per-element byte count of a string read: a missing text cell.
constexpr int32_t MISSING_TEXT = -1;

// A string already summarised: R keeps one copy of each distinct string, so
// a column of a few values repeated (categories, codes, flags) holds the
// same few addresses over and over, and each is read and checked once.
struct KnownString {
  SEXP element = nullptr;
  uint32_t bytes = 0;  // of its UTF-8 form; R's strings stay below 2^31
  bool valid = false;
};

constexpr size_t KNOWN_STRING_SLOTS = 512;

// utf8_text of an element whose own bytes, `text`, are already at hand.
std::string_view utf8_text_of(SEXP element, const char* text) {
  // R makes no string with a NUL inside, so its length is the C string's.
  const size_t size = static_cast<size_t>(LENGTH(element));
  // Most text is ASCII: the same bytes whatever the string's mark says, so
  // there is no mark to ask for, nothing to translate and nothing to check.
  if (is_ascii(text, size)) return std::string_view(text, size);
  const cetype_t encoding = Rf_getCharCE(element);
  // Latin1 bytes can happen to form valid UTF-8 ("\xc3\xa9" is latin1 for
  // two characters): the mark decides, not the bytes.
  if (encoding != CE_LATIN1) {
    if (is_utf8(text, size)) return std::string_view(text, size);
    if (encoding != CE_NATIVE || !native_text_translates()) return std::string_view();
  }
  const char* translated = Rf_translateCharUTF8(element);
  const size_t translated_size = std::strlen(translated);
  if (!is_utf8(translated, translated_size)) return std::string_view();
  return std::string_view(translated, translated_size);
}

// Text cells hold UTF-8 only: text without a UTF-8 form becomes an empty
// (present) string with no data pointer, counted in `findings`.  Sets
// `translated` when the text lives in R's transient memory and must be
// copied.
std::string_view cell_text(SEXP element, bool& translated, TextFindings* findings,
                           R_xlen_t index) {
  const char* own = R_CHAR(element);
  const std::string_view text = utf8_text_of(element, own);
  const bool valid = text.data() != nullptr;
  translated = valid && text.data() != own;
  if (findings != nullptr) {
    if (!valid) ++findings->invalid_utf8;
    if (findings->invalid_marks != nullptr) {
      (*findings->invalid_marks)[static_cast<size_t>(index)] = valid ? 0 : 1;
    }
    // Characters never outnumber bytes: only long byte strings are counted.
    if (text.size() > MAX_CELL_CHARS && !findings->long_text) {
      findings->long_text = utf8_chars(text) > MAX_CELL_CHARS;
    }
  }
  return valid ? text : std::string_view();
}

}  // namespace

std::string_view utf8_text(SEXP element) { return utf8_text_of(element, R_CHAR(element)); }

TextSummary summarise_strings(SEXP strings, const SEXP* elements, R_xlen_t count,
                              TextFindings* findings, uint32_t width_cap) {
  TextSummary summary;
  // Only the strings of an element array stay put for the call; an element
  // made on demand may be dropped and its address reused by another.
  std::vector<KnownString> known(elements != nullptr ? KNOWN_STRING_SLOTS : 0);
  unwind_protect([&] {
    const void* transient = vmaxget();
    for (R_xlen_t i = 0; i < count; ++i) {
      if (elements != nullptr && i + STRING_PREFETCH_AHEAD < count) {
        prefetch_string(elements[i + STRING_PREFETCH_AHEAD]);
      }
      SEXP element = elements != nullptr ? elements[i] : STRING_ELT(strings, i);
      if (element == R_NaString) {
        summary.any_missing = true;
        continue;
      }
      KnownString* seen =
          known.empty() ? nullptr : &known[string_slot(element, KNOWN_STRING_SLOTS)];
      // A repeat whose width cannot matter any more: its findings were
      // made when it was first read, only its cell is counted again.
      if (seen != nullptr && seen->element == element && seen->bytes <= summary.widest_chars) {
        summary.total_bytes += seen->bytes;
        summary.any_invalid |= !seen->valid;
        if (findings != nullptr) {
          if (!seen->valid) ++findings->invalid_utf8;
          if (findings->invalid_marks != nullptr) {
            (*findings->invalid_marks)[static_cast<size_t>(i)] = seen->valid ? 0 : 1;
          }
        }
        continue;
      }
      // An element made on demand is held while R translates it.
      if (elements == nullptr) PROTECT(element);
      bool translated = false;
      const std::string_view text = cell_text(element, translated, findings, i);
      const bool valid = text.data() != nullptr;
      summary.total_bytes += text.size();
      summary.any_invalid |= !valid;
      summary.any_converted |= translated;
      // Display characters never outnumber bytes: a text no longer than
      // the widest so far cannot be wider.
      if (text.size() > summary.widest_chars) {
        summary.widest_chars =
            std::max(summary.widest_chars, text_display_chars(text, width_cap));
      }
      if (seen != nullptr) *seen = KnownString{element, static_cast<uint32_t>(text.size()), valid};
      if (elements == nullptr) UNPROTECT(1);
      if (translated) vmaxset(transient);
    }
  });
  return summary;
}

TextCells read_strings(SEXP strings, R_xlen_t count, bool na_is_missing, TextFindings* findings,
                       std::vector<int32_t>& scratch) {
  TextCells cells;
  if (findings != nullptr && findings->invalid_marks != nullptr) {
    findings->invalid_marks->assign(static_cast<size_t>(count), 0);
  }
  if (!ALTREP(strings)) {
    cells.reserve(static_cast<size_t>(count), 0);
    unwind_protect([&] {
      const SEXP* elements = STRING_PTR_RO(strings);
      const void* transient = vmaxget();
      for (R_xlen_t i = 0; i < count; ++i) {
        SEXP element = elements[i];
        if (na_is_missing && element == R_NaString) {
          cells.push_missing();
          continue;
        }
        bool translated = false;
        const std::string_view text = cell_text(element, translated, findings, i);
        if (!translated) {
          cells.push_borrowed(text);
          continue;
        }
        cells.push(text);
        vmaxset(transient);
      }
    });
    return cells;
  }
  if (scratch.size() < static_cast<size_t>(count)) scratch.resize(static_cast<size_t>(count));
  int32_t* sizes = scratch.data();
  const size_t total = unwind_protect([&] {
    const void* transient = vmaxget();
    size_t sum = 0;
    for (R_xlen_t i = 0; i < count; ++i) {
      SEXP element = STRING_ELT(strings, i);
      if (na_is_missing && element == R_NaString) {
        sizes[i] = MISSING_TEXT;
        continue;
      }
      bool translated = false;
      const size_t size = cell_text(element, translated, findings, i).size();
      vmaxset(transient);
      sizes[i] = static_cast<int32_t>(size);  // R strings stay below 2^31
      sum += size;
    }
    return sum;
  });
  cells.reserve(static_cast<size_t>(count), total);
  unwind_protect([&] {
    const void* transient = vmaxget();
    for (R_xlen_t i = 0; i < count; ++i) {
      const int32_t size = sizes[i];
      if (size == MISSING_TEXT) {
        cells.push_missing();
        continue;
      }
      if (size == 0) {
        cells.push(std::string_view());
        continue;
      }
      bool translated = false;
      const std::string_view text = cell_text(STRING_ELT(strings, i), translated, nullptr, i);
      // Never copy more than measured, so the reservation holds (and nothing
      // here allocates) even if an ALTREP hands back a different string.
      cells.push(text.substr(0, static_cast<size_t>(size)));
      vmaxset(transient);
    }
  });
  return cells;
}

}  // namespace tabweave
