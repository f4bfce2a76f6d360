#include "lib/convert_and_write.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/unwind_protect.h"
#include "lib/utf8.h"
#include "writer/sheet_limits.h"
#include "writer/write_workbook.h"
#include "xml/column.h"

namespace tabweave {

namespace {

constexpr char DEFAULT_SHEET[] = "Sheet1";
constexpr size_t DEFAULT_SHEET_SIZE = sizeof DEFAULT_SHEET - 1;

// Every R call below runs inside unwind_protect (lib/unwind_protect.h): its
// lambdas only read R objects into plain values and into storage that the
// C++ side sized beforehand, so a jump out of R skips no destructor.

// --- string elements --------------------------------------------------------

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

// The element's text in UTF-8, or a null view when it has none: its own
// bytes when they are well-formed UTF-8; otherwise, for text marked latin1
// or in a native encoding that translates, R's translation (made in R's
// transient memory, released by the caller with vmaxset).  "bytes" text has
// no encoding to translate from.
std::string_view utf8_text(SEXP element) {
  const char* text = R_CHAR(element);
  const size_t size = std::strlen(text);
  if (is_utf8(text, size)) return std::string_view(text, size);
  const cetype_t encoding = Rf_getCharCE(element);
  const bool translates =
      encoding == CE_LATIN1 || (encoding == CE_NATIVE && native_text_translates());
  if (!translates) return std::string_view();
  const char* translated = Rf_translateCharUTF8(element);
  const size_t translated_size = std::strlen(translated);
  if (!is_utf8(translated, translated_size)) return std::string_view();
  return std::string_view(translated, translated_size);
}

// --- path, sheet, data, names attribute ------------------------------------

// Plain values read from the arguments; the texts point into R's strings
// (or its transient memory, for translated text) until the call ends.
struct Arguments {
  const char* error = nullptr;
  const char* path_text = nullptr;
  size_t path_size = 0;
  const char* sheet_text = DEFAULT_SHEET;
  size_t sheet_size = DEFAULT_SHEET_SIZE;
  R_xlen_t column_count = 0;
  SEXP names = nullptr;
  R_xlen_t name_count = 0;
};

Arguments read_arguments(SEXP path, SEXP sheet, SEXP data) {
  Arguments a;
  unwind_protect([&] {
    if (path == R_NilValue || Rf_xlength(path) == 0) {
      a.error = "invalid path";
      return;
    }
    // No type test first: STRING_ELT rejects a non-character path with R's
    // own error, which leaves the call unchanged.
    SEXP path_element = STRING_ELT(path, 0);
    // NA is no file name: writing a file called "NA" would hide the mistake.
    if (path_element == R_NaString) {
      a.error = "path must not be NA";
      return;
    }
    const std::string_view path_text = utf8_text(path_element);
    if (path_text.data() == nullptr) {
      a.error = "path must be valid UTF-8";
      return;
    }
    a.path_text = path_text.data();
    a.path_size = path_text.size();

    if (sheet != R_NilValue && Rf_xlength(sheet) != 0) {
      const std::string_view sheet_text = utf8_text(STRING_ELT(sheet, 0));
      if (sheet_text.data() != nullptr) {
        a.sheet_text = sheet_text.data();
        a.sheet_size = sheet_text.size();
      }
    }

    if (TYPEOF(data) != VECSXP) {
      a.error = "data must be a data.frame or list";
      return;
    }
    a.column_count = Rf_xlength(data);
    a.names = R_NilValue;
    if (a.column_count > 0) {
      a.names = Rf_getAttrib(data, R_NamesSymbol);
      if (a.names != R_NilValue) a.name_count = Rf_xlength(a.names);
    }
  });
  return a;
}

// --- string vectors ---------------------------------------------------------
//
// An ordinary character vector is read in one pass that points the cells at
// R's own bytes: the strings are immutable and the vector keeps them alive
// for the whole call (it is reachable from the call's arguments), so nothing
// is copied.  An ALTREP vector may make each element on demand and drop it
// again, so its text is copied: a first pass measures and validates every
// element, a second copies into storage reserved to the exact total.

// Per-element byte count of a string read: a missing text cell.
constexpr int32_t MISSING_TEXT = -1;

// Text cells hold UTF-8 only: text without a UTF-8 form becomes an empty
// (present) string.  Sets `translated` when the text lives in R's transient
// memory and must be copied.
std::string_view cell_text(SEXP element, bool& translated) {
  const std::string_view text = utf8_text(element);
  translated = text.data() != nullptr && text.data() != R_CHAR(element);
  return text.data() == nullptr ? std::string_view() : text;
}

// Reads the first `count` elements of a character vector into cells.
// With na_is_missing, R's NA string gives a missing cell; otherwise it is
// the text "NA" like any other element.
TextCells read_strings(SEXP strings, R_xlen_t count, bool na_is_missing,
                       std::vector<int32_t>& scratch) {
  TextCells cells;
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
        const std::string_view text = cell_text(element, translated);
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
      const size_t size = cell_text(element, translated).size();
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
      const std::string_view text = cell_text(STRING_ELT(strings, i), translated);
      // Never copy more than measured, so the reservation holds (and nothing
      // here allocates) even if an ALTREP hands back a different string.
      cells.push(text.substr(0, static_cast<size_t>(size)));
      vmaxset(transient);
    }
  });
  return cells;
}

// --- columns -----------------------------------------------------------------

struct ColumnProbe {
  SEXP element = nullptr;
  R_xlen_t count = 0;
  int type = NILSXP;
  const void* values = nullptr;  // LGLSXP, INTSXP, REALSXP storage
  bool factor = false;
  SEXP levels = nullptr;
  R_xlen_t level_count = 0;
};

// Takes the storage address of every logical, integer and double column
// (materialising ALTREP vectors such as 1:n in place) and finds the factors,
// from `begin` up to and including the next column whose strings must be
// read; returns one past the last column probed.  Runs of columns share one
// protected call, while the R calls still happen column by column in list
// order.
R_xlen_t probe_columns(SEXP data, R_xlen_t begin, R_xlen_t end, ColumnProbe* probes) {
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

// Codes outside 1..L (0, negative, NA, too large) leave the cell missing;
// the cells share the level texts.
Column factor_column(const ColumnProbe& probe, std::vector<int32_t>& scratch) {
  TextCells levels;
  if (probe.level_count > 0) levels = read_strings(probe.levels, probe.level_count, false, scratch);
  return Column::factor(static_cast<const int32_t*>(probe.values), probe.count,
                        std::move(levels));
}

Column convert_column(const ColumnProbe& probe, std::vector<int32_t>& scratch) {
  switch (probe.type) {
    case LGLSXP:
      return Column::logical(static_cast<const int32_t*>(probe.values), probe.count);
    case INTSXP:
      if (probe.factor) return factor_column(probe, scratch);
      return Column::integer(static_cast<const int32_t*>(probe.values), probe.count);
    case REALSXP:
      return Column::real(static_cast<const double*>(probe.values), probe.count);
    case STRSXP:
      return Column::of_text(read_strings(probe.element, probe.count, true, scratch));
    default:
      return Column::unsupported(probe.count);
  }
}

// --- level -------------------------------------------------------------------

// Only an integer vector counts, and only from 2 up: 0, 1, negatives, NA and
// any double (even 6) leave the fastest level.  The writer lowers anything
// above its highest level.
uint32_t read_level(SEXP level) {
  return unwind_protect([&] {
    uint32_t value = 1;
    if (level != R_NilValue && TYPEOF(level) == INTSXP && Rf_xlength(level) >= 1) {
      const int32_t v = INTEGER_RO(level)[0];
      if (v >= 2) value = static_cast<uint32_t>(v);
    }
    return value;
  });
}

std::vector<std::string> column_names(const Arguments& args, std::vector<int32_t>& scratch) {
  const auto n = static_cast<size_t>(args.column_count);
  std::vector<std::string> names;
  names.reserve(n);
  if (args.names == R_NilValue) {
    for (size_t i = 0; i < n; ++i) names.push_back("Col_" + std::to_string(i + 1));
    return names;
  }
  // R keeps a names attribute exactly as long as its vector; should one be
  // shorter anyway, the columns past its end get empty names.
  const R_xlen_t readable = args.name_count < args.column_count ? args.name_count : args.column_count;
  const TextCells texts = read_strings(args.names, readable, false, scratch);
  for (size_t i = 0; i < texts.size(); ++i) names.emplace_back(texts.at(i));
  names.resize(n);
  return names;
}

}  // namespace

CallOutcome convert_and_write(SEXP path, SEXP sheet, SEXP data, SEXP level) {
  const Arguments args = read_arguments(path, sheet, data);
  if (args.error != nullptr) return ArgumentError{args.error};
  // Own copies: reading the columns may run R's garbage collector, and the
  // path or sheet of an ALTREP vector need not be kept alive by R.
  const std::string path_text(args.path_text, args.path_size);
  const std::string sheet_text(args.sheet_text, args.sheet_size);

  // The sheet limits are checked on the lengths alone, before anything is
  // converted, copied or materialised: Rf_xlength does not expand an ALTREP
  // vector such as 1:3e9.
  const uint64_t longest = unwind_protect([&] {
    uint64_t most = 0;
    for (R_xlen_t i = 0; i < args.column_count; ++i) {
      const R_xlen_t count = Rf_xlength(VECTOR_ELT(data, i));
      if (count > 0 && static_cast<uint64_t>(count) > most) most = static_cast<uint64_t>(count);
    }
    return most;
  });
  if (std::optional<WriteError> too_big =
          sheet_size_error(static_cast<uint64_t>(args.column_count), longest)) {
    return CallOutcome(std::move(*too_big));
  }

  // Scratch for string measuring, shared by every string vector of the call.
  std::vector<int32_t> scratch;
  const std::vector<std::string> names = column_names(args, scratch);

  const auto n = static_cast<size_t>(args.column_count);
  std::vector<ColumnProbe> probes(n);
  std::vector<Column> columns;
  columns.reserve(n);
  R_xlen_t next = 0;
  while (next < args.column_count) {
    const R_xlen_t stop = probe_columns(data, next, args.column_count, probes.data());
    for (R_xlen_t i = next; i < stop; ++i) {
      columns.push_back(convert_column(probes[static_cast<size_t>(i)], scratch));
    }
    next = stop;
  }
  // Release the scratch before the writer needs its memory.
  std::vector<int32_t>().swap(scratch);

  std::optional<WriteError> failure =
      write_workbook(path_text, sheet_text, names, columns, read_level(level));
  if (failure) return CallOutcome(std::move(*failure));
  return CallOutcome(std::monostate{});
}

}  // namespace tabweave
