// The two native entries and the pieces they are made of.  c_write_xlsx
// writes one sheet from four plain arguments; c_write_workbook is the entry
// of the R function write_xlsx(): several sheets, formatted (date) columns,
// and a report of what the text held.
#ifndef TABWEAVE_LIB_ENTRIES_H
#define TABWEAVE_LIB_ENTRIES_H

#include <variant>

#include "common/write_error.h"
#include "lib/r_api.h"

extern "C" SEXP c_write_xlsx(SEXP path, SEXP sheet, SEXP data, SEXP level);
extern "C" SEXP c_write_workbook(SEXP path, SEXP sheets, SEXP options);

namespace tabweave {

// One of the three argument errors of c_write_xlsx; the text is a static
// literal.
struct ArgumentError {
  const char* message;
};

// Success, an argument error, or the writer's error.
using CallOutcome = std::variant<std::monostate, ArgumentError, WriteError>;

// c_write_xlsx's conversion and write.  Every R call runs under
// unwind_protect: a jump out of R surfaces as RUnwind after this function's
// frames released what they own.  Internal faults propagate as exceptions.
// The write uses one thread per processor available.  A Ctrl-C while
// writing ends the write with a WriteError of kind Cancelled.
CallOutcome convert_and_write(SEXP path, SEXP sheet, SEXP data, SEXP level);

// c_write_xlsx's guarded call: convert_and_write inside the entry boundary.
// Returns nullptr on success, otherwise the call's message, NUL-terminated
// and held by the calling thread's message slot (or, if even storing it
// failed, a static text).  Every C++ object of the call has been destroyed
// when it returns.  An R error raised by an R accessor during conversion is
// resumed from here and does not return; so does a write stopped by Ctrl-C,
// which raises R's interrupt condition.
const char* run_write_call(SEXP path, SEXP sheet, SEXP data, SEXP level);

}  // namespace tabweave

#endif
