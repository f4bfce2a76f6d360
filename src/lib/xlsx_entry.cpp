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

#include "lib/call_boundary.h"
#include "lib/text_reading.h"
#include "lib/write_request.h"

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

}  // namespace

CallOutcome convert_and_write(SEXP path, SEXP sheet, SEXP data, SEXP level) {
  const Arguments args = read_arguments(path, sheet, data);
  if (args.error != nullptr) return ArgumentError{args.error};
  WriteRequest request;
  // Own copies: reading the columns may run R's garbage collector, and the
  // path or sheet of an ALTREP vector need not be kept alive by R.
  request.path.assign(args.path_text, args.path_size);
  request.level = read_level(level);
  SheetRequest one;
  one.name.assign(args.sheet_text, args.sheet_size);
  one.columns = data;
  one.column_count = args.column_count;
  one.header = args.names;
  one.header_count = args.name_count;
  one.row_count = unwind_protect([&] { return longest_column(data, args.column_count); });
  request.sheets.push_back(std::move(one));
  if (std::optional<WriteError> failure = write_request(request, nullptr)) {
    return CallOutcome(std::move(*failure));
  }
  return CallOutcome(std::monostate{});
}

}  // namespace tabweave
