#include "lib/text_reading.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "lib/call_boundary.h"

namespace tabweave {

namespace {

constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;

inline bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_utf8(const char* p, size_t n) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  size_t i = 0;
  while (i < n) {
    // Most text is ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if (word & HIGH_BITS) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    // The first continuation byte carries the range limits that exclude
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      return false;  // 80-C1 and F5-FF never start a sequence
    }
    if (n - i <= extra) return false;
    const unsigned char first = s[i + 1];
    if (first < lo || first > hi) return false;
    for (size_t k = 2; k <= extra; ++k) {
      if (!is_continuation(s[i + k])) return false;
    }
    i += extra + 1;
  }
  return true;
}

namespace {

// Every R call below runs inside unwind_protect (lib/call_boundary.h): its
// lambdas only read R objects into plain values and into storage that the
// C++ side sized beforehand, so a jump out of R skips no destructor.

// Whether text in R's native encoding can be translated: not when that is
// UTF-8 (invalid bytes stay invalid) nor ASCII, as in the C locale (bytes
// above 0x7F mean nothing there, and R would turn them into "<ff>").
bool native_text_translates() {
  SEXP probe = PROTECT(Rf_mkCharLenCE("\xc3\xa9", 2, CE_NATIVE));
  const char* translated = Rf_translateCharUTF8(probe);
  const bool translates =
      std::strcmp(translated, "\xc3\xa9") != 0 && std::strchr(translated, '<') == nullptr;
  UNPROTECT(1);
  return translates;
}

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

// Text cells hold UTF-8 only: text without a UTF-8 form becomes an empty
// (present) string, counted in `findings`.  Sets `translated` when the text
// lives in R's transient memory and must be copied.
std::string_view cell_text(SEXP element, bool& translated, TextFindings* findings,
                           R_xlen_t index) {
  const std::string_view text = utf8_text(element);
  const bool valid = text.data() != nullptr;
  translated = valid && text.data() != R_CHAR(element);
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

std::string_view utf8_text(SEXP element) {
  const char* text = R_CHAR(element);
  const size_t size = std::strlen(text);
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
