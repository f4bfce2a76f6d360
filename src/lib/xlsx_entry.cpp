// c_write_xlsx's conversion: reads its four R arguments, converts them into
// the writer's inputs and runs the writer.
#include "lib/entries.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/column.h"
#include "lib/call_boundary.h"
#include "lib/column_reading.h"
#include "lib/text_reading.h"
#include "workbook/sheet_limits.h"
#include "writer/write_workbook.h"

namespace tabweave {

namespace {

constexpr char DEFAULT_SHEET[] = "Sheet1";
constexpr size_t DEFAULT_SHEET_SIZE = sizeof DEFAULT_SHEET - 1;

// Every R call below runs inside unwind_protect (lib/call_boundary.h): its
// lambdas only read R objects into plain values and into storage that the
// C++ side sized beforehand, so a jump out of R skips no destructor.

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
  const TextCells texts = read_strings(args.names, readable, false, nullptr, scratch);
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
      columns.push_back(convert_column(probes[static_cast<size_t>(i)], nullptr, scratch));
    }
    next = stop;
  }
  // Release the scratch before the writer needs its memory.
  std::vector<int32_t>().swap(scratch);

  const uint32_t level_value = read_level(level);
  WriteOptions options;
  options.interrupt = r_interrupt_poll();
  std::optional<WriteError> failure =
      write_workbook(path_text, sheet_text, names, columns, level_value, options);
  if (failure) return CallOutcome(std::move(*failure));
  return CallOutcome(std::monostate{});
}

}  // namespace tabweave
