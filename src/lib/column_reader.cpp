#include "lib/column_reader.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "lib/unwind_protect.h"
#include "lib/utf8.h"

namespace tabweave {

namespace {

// Every R call below runs inside unwind_protect (lib/unwind_protect.h): its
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

R_xlen_t probe_columns(SEXP data, R_xlen_t begin, R_xlen_t end, ColumnProbe* probes) {
  // Runs of columns share one protected call, while the R calls still
  // happen column by column in list order.
  return unwind_protect([&] {
    R_xlen_t i = begin;
    while (i < end) {
      ColumnProbe* p = probes + i;
      SEXP element = VECTOR_ELT(data, i);
      ++i;
      p->element = element;
      p->count = Rf_xlength(element);
      p->type = TYPEOF(element);
      switch (p->type) {
        case LGLSXP:
          p->values = LOGICAL_RO(element);
          break;
        case INTSXP:
          p->values = INTEGER_RO(element);
          p->factor = Rf_isFactor(element);
          if (p->factor) {
            p->levels = Rf_getAttrib(element, R_LevelsSymbol);
            p->level_count = p->levels == R_NilValue ? 0 : Rf_xlength(p->levels);
          }
          break;
        case REALSXP:
          p->values = REAL_RO(element);
          break;
        default:
          break;
      }
      if (p->type == STRSXP || p->factor) break;
    }
    return i;
  });
}

namespace {

// Codes outside 1..L (0, negative, NA, too large) leave the cell missing;
// the cells share the level texts.
Column factor_column(const ColumnProbe& probe, TextFindings* findings,
                     std::vector<int32_t>& scratch) {
  const auto* codes = static_cast<const int32_t*>(probe.values);
  TextCells levels;
  if (probe.level_count > 0) {
    std::vector<uint8_t> invalid_levels;
    TextFindings level_findings;
    level_findings.invalid_marks = findings != nullptr ? &invalid_levels : nullptr;
    levels = read_strings(probe.levels, probe.level_count, false,
                          findings != nullptr ? &level_findings : nullptr, scratch);
    if (findings != nullptr) {
      findings->long_text = findings->long_text || level_findings.long_text;
      // Reported per cell: only a level that cells use is an empty cell.
      if (level_findings.invalid_utf8 > 0) {
        for (R_xlen_t r = 0; r < probe.count; ++r) {
          const int32_t code = codes[r];
          if (code >= 1 && code <= probe.level_count && invalid_levels[code - 1]) {
            ++findings->invalid_utf8;
          }
        }
      }
    }
  }
  return Column::factor(codes, probe.count, std::move(levels));
}

}  // namespace

Column convert_column(const ColumnProbe& probe, TextFindings* findings,
                      std::vector<int32_t>& scratch) {
  switch (probe.type) {
    case LGLSXP:
      return Column::logical(static_cast<const int32_t*>(probe.values), probe.count);
    case INTSXP:
      if (probe.factor) return factor_column(probe, findings, scratch);
      return Column::integer(static_cast<const int32_t*>(probe.values), probe.count);
    case REALSXP:
      return Column::real(static_cast<const double*>(probe.values), probe.count);
    case STRSXP:
      return Column::of_text(
          read_strings(probe.element, probe.count, true, findings, scratch));
    default:
      return Column::unsupported(probe.count);
  }
}

}  // namespace tabweave
