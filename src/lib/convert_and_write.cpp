#include "lib/convert_and_write.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utf8.h"
#include "writer/write_workbook.h"
#include "xml/column.h"

namespace tabweave {

namespace {

constexpr char DEFAULT_SHEET[] = "Sheet1";
constexpr size_t DEFAULT_SHEET_SIZE = sizeof DEFAULT_SHEET - 1;

// ---------------------------------------------------------------------------
// Calling R.
//
// Any R accessor may leave by longjmp: an R error (STRING_ELT on a number),
// an interrupt, or an allocation failure while an ALTREP vector materialises.
// A longjmp must never skip a C++ destructor, so every R call of a conversion
// runs in one of the callbacks below, under R_UnwindProtect.  The callbacks
// only read R objects into plain structs and into storage that the C++ side
// sized beforehand: no object with a destructor lives in their frames and
// nothing in them can throw.  A jump is stopped, recorded in the token and
// rethrown on the C++ side as RUnwindSignal.

using RCallback = SEXP (*)(void*);

// R_UnwindProtect's cleanup runs after R has closed its context.  On a jump
// it returns to call_r through longjmp; otherwise R_UnwindProtect would
// continue the jump itself, straight through our frames.
void on_r_exit(void* back, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(back), 1);
}

// True when the callback was left by a jump.  Kept apart from any frame
// that owns objects: only plain data lives here around setjmp.
bool call_r(RCallback fn, void* state, SEXP token) {
  std::jmp_buf back;
  if (setjmp(back)) return true;
  R_UnwindProtect(fn, state, &on_r_exit, &back, token);
  return false;
}

void protect_r(RCallback fn, void* state, SEXP token) {
  if (call_r(fn, state, token)) throw RUnwindSignal(token);
}

// --- path, sheet, data, names attribute ------------------------------------

struct ArgumentState {
  SEXP path;
  SEXP sheet;
  SEXP data;
  const char* error = nullptr;
  const char* path_text = nullptr;
  size_t path_size = 0;
  const char* sheet_text = DEFAULT_SHEET;
  size_t sheet_size = DEFAULT_SHEET_SIZE;
  R_xlen_t column_count = 0;
  SEXP names = nullptr;
  R_xlen_t name_count = 0;
};

SEXP read_arguments(void* raw) {
  auto* a = static_cast<ArgumentState*>(raw);
  if (a->path == R_NilValue || Rf_xlength(a->path) == 0) {
    a->error = "invalid path";
    return R_NilValue;
  }
  // No type test first: STRING_ELT rejects a non-character path with R's own
  // error, which leaves the call unchanged.
  const char* path = R_CHAR(STRING_ELT(a->path, 0));
  const size_t path_size = std::strlen(path);
  if (!is_utf8(path, path_size)) {
    a->error = "path must be valid UTF-8";
    return R_NilValue;
  }
  a->path_text = path;
  a->path_size = path_size;

  if (a->sheet != R_NilValue && Rf_xlength(a->sheet) != 0) {
    const char* sheet = R_CHAR(STRING_ELT(a->sheet, 0));
    const size_t sheet_size = std::strlen(sheet);
    if (is_utf8(sheet, sheet_size)) {
      a->sheet_text = sheet;
      a->sheet_size = sheet_size;
    }
  }

  if (TYPEOF(a->data) != VECSXP) {
    a->error = "data must be a data.frame or list";
    return R_NilValue;
  }
  a->column_count = Rf_xlength(a->data);
  a->names = R_NilValue;
  if (a->column_count > 0) {
    a->names = Rf_getAttrib(a->data, R_NamesSymbol);
    if (a->names != R_NilValue) a->name_count = Rf_xlength(a->names);
  }
  return R_NilValue;
}

// --- string vectors ---------------------------------------------------------
//
// An ordinary character vector is read in one callback that points the cells
// at R's own bytes: the strings are immutable and the vector keeps them
// alive for the whole call (it is reachable from the call's arguments), so
// nothing is copied.  An ALTREP vector may make each element on demand and
// drop it again, so its text is copied: a first callback measures and
// validates every element, a second copies into storage reserved to the
// exact total.

// Per-element byte count of a string read: a missing text cell.
constexpr int32_t MISSING_TEXT = -1;

struct StringRead {
  SEXP strings;
  R_xlen_t count;
  bool na_is_missing;
  TextCells* cells;  // reserved for `count` cells
};

// Text that is not well-formed UTF-8 becomes an empty (present) string.
std::string_view valid_text(SEXP element) {
  const char* text = R_CHAR(element);
  const size_t size = std::strlen(text);
  if (!is_utf8(text, size)) return std::string_view();
  return std::string_view(text, size);
}

SEXP borrow_strings(void* raw) {
  auto* r = static_cast<StringRead*>(raw);
  const SEXP* elements = STRING_PTR_RO(r->strings);
  for (R_xlen_t i = 0; i < r->count; ++i) {
    SEXP element = elements[i];
    if (r->na_is_missing && element == R_NaString) {
      r->cells->push_missing();
    } else {
      r->cells->push_borrowed(valid_text(element));
    }
  }
  return R_NilValue;
}

struct StringMeasure {
  SEXP strings;
  R_xlen_t count;
  bool na_is_missing;
  int32_t* sizes;  // out: bytes to copy per element, or MISSING_TEXT
  size_t total;    // out
};

SEXP measure_strings(void* raw) {
  auto* m = static_cast<StringMeasure*>(raw);
  size_t total = 0;
  for (R_xlen_t i = 0; i < m->count; ++i) {
    SEXP element = STRING_ELT(m->strings, i);
    if (m->na_is_missing && element == R_NaString) {
      m->sizes[i] = MISSING_TEXT;
      continue;
    }
    const size_t size = valid_text(element).size();
    m->sizes[i] = static_cast<int32_t>(size);  // R strings stay below 2^31
    total += size;
  }
  m->total = total;
  return R_NilValue;
}

struct StringCopy {
  SEXP strings;
  R_xlen_t count;
  const int32_t* sizes;
  TextCells* cells;  // reserved for count cells and the measured total
};

SEXP copy_strings(void* raw) {
  auto* c = static_cast<StringCopy*>(raw);
  for (R_xlen_t i = 0; i < c->count; ++i) {
    const int32_t size = c->sizes[i];
    if (size == MISSING_TEXT) {
      c->cells->push_missing();
      continue;
    }
    if (size == 0) {
      c->cells->push(std::string_view());
      continue;
    }
    SEXP element = STRING_ELT(c->strings, i);
    // Never copy more than measured, so the reservation holds (and nothing
    // here allocates) even if an ALTREP hands back a different string.
    size_t take = static_cast<size_t>(size);
    const size_t have = static_cast<size_t>(LENGTH(element));
    if (have < take) take = have;
    c->cells->push(std::string_view(R_CHAR(element), take));
  }
  return R_NilValue;
}

// Reads the first `count` elements of a character vector into cells.
// With na_is_missing, R's NA string gives a missing cell; otherwise it is
// the text "NA" like any other element.
TextCells read_strings(SEXP strings, R_xlen_t count, bool na_is_missing,
                       std::vector<int32_t>& scratch, SEXP token) {
  TextCells cells;
  if (!ALTREP(strings)) {
    cells.reserve(static_cast<size_t>(count), 0);
    StringRead read{strings, count, na_is_missing, &cells};
    protect_r(&borrow_strings, &read, token);
    return cells;
  }
  if (scratch.size() < static_cast<size_t>(count)) scratch.resize(static_cast<size_t>(count));
  StringMeasure measure{strings, count, na_is_missing, scratch.data(), 0};
  protect_r(&measure_strings, &measure, token);
  cells.reserve(static_cast<size_t>(count), measure.total);
  StringCopy copy{strings, count, scratch.data(), &cells};
  protect_r(&copy_strings, &copy, token);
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

struct ProbeState {
  SEXP data;
  R_xlen_t begin;
  R_xlen_t end;
  ColumnProbe* probes;
  R_xlen_t stop;  // out: one past the last column probed
};

// Takes the storage address of every logical, integer and double column
// (materialising ALTREP vectors such as 1:n in place) and finds the factors,
// from `begin` up to and including the next column whose strings must be
// read.  Runs of columns share one callback, while the R calls still happen
// column by column in list order.
SEXP probe_columns(void* raw) {
  auto* s = static_cast<ProbeState*>(raw);
  R_xlen_t i = s->begin;
  while (i < s->end) {
    ColumnProbe* p = s->probes + i;
    SEXP element = VECTOR_ELT(s->data, i);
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
  s->stop = i;
  return R_NilValue;
}

// Codes outside 1..L (0, negative, NA, too large) leave the cell missing;
// the cells share the level texts.
Column factor_column(const ColumnProbe& probe, std::vector<int32_t>& scratch, SEXP token) {
  TextCells levels;
  if (probe.level_count > 0) {
    levels = read_strings(probe.levels, probe.level_count, false, scratch, token);
  }
  return Column::factor(static_cast<const int32_t*>(probe.values), probe.count,
                        std::move(levels));
}

Column convert_column(const ColumnProbe& probe, std::vector<int32_t>& scratch, SEXP token) {
  switch (probe.type) {
    case LGLSXP:
      return Column::logical(static_cast<const int32_t*>(probe.values), probe.count);
    case INTSXP:
      if (probe.factor) return factor_column(probe, scratch, token);
      return Column::integer(static_cast<const int32_t*>(probe.values), probe.count);
    case REALSXP:
      return Column::real(static_cast<const double*>(probe.values), probe.count);
    case STRSXP:
      return Column::of_text(read_strings(probe.element, probe.count, true, scratch, token));
    default:
      return Column::unsupported(probe.count);
  }
}

// --- level -------------------------------------------------------------------

struct LevelState {
  SEXP level;
  uint32_t value = 1;
};

// Only an integer vector counts, and only from 2 up: 0, 1, negatives, NA and
// any double (even 6) leave the fastest level.
SEXP read_level(void* raw) {
  auto* s = static_cast<LevelState*>(raw);
  if (s->level != R_NilValue && TYPEOF(s->level) == INTSXP && Rf_xlength(s->level) >= 1) {
    const int32_t v = INTEGER_RO(s->level)[0];
    if (v >= 2) s->value = static_cast<uint32_t>(v);
  }
  return R_NilValue;
}

std::vector<std::string> column_names(const ArgumentState& args, std::vector<int32_t>& scratch,
                                      SEXP token) {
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
  const TextCells texts = read_strings(args.names, readable, false, scratch, token);
  for (size_t i = 0; i < texts.size(); ++i) names.emplace_back(texts.at(i));
  names.resize(n);
  return names;
}

}  // namespace

CallOutcome convert_and_write(SEXP path, SEXP sheet, SEXP data, SEXP level, SEXP unwind_token) {
  ArgumentState args;
  args.path = path;
  args.sheet = sheet;
  args.data = data;
  protect_r(&read_arguments, &args, unwind_token);
  if (args.error != nullptr) return ArgumentError{args.error};
  // Own copies: reading the columns may run R's garbage collector, and the
  // path or sheet of an ALTREP vector need not be kept alive by R.
  const std::string path_text(args.path_text, args.path_size);
  const std::string sheet_text(args.sheet_text, args.sheet_size);

  // Scratch for string measuring, shared by every string vector of the call.
  std::vector<int32_t> scratch;
  const std::vector<std::string> names = column_names(args, scratch, unwind_token);

  const auto n = static_cast<size_t>(args.column_count);
  std::vector<ColumnProbe> probes(n);
  std::vector<Column> columns;
  columns.reserve(n);
  R_xlen_t next = 0;
  while (next < args.column_count) {
    ProbeState probe_state{data, next, args.column_count, probes.data(), next};
    protect_r(&probe_columns, &probe_state, unwind_token);
    for (R_xlen_t i = next; i < probe_state.stop; ++i) {
      columns.push_back(convert_column(probes[static_cast<size_t>(i)], scratch, unwind_token));
    }
    next = probe_state.stop;
  }
  // Release the scratch before the writer needs its memory.
  std::vector<int32_t>().swap(scratch);

  LevelState level_state{level};
  protect_r(&read_level, &level_state, unwind_token);

  std::optional<WriteError> failure =
      write_workbook(path_text, sheet_text, names, columns,
                     level_state.value);
  if (failure) return CallOutcome(std::move(*failure));
  return CallOutcome(std::monostate{});
}

}  // namespace tabweave
