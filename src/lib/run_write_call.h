// The guarded write call of c_write_xlsx: its conversion and write inside
// the entry boundary.
#ifndef TABWEAVE_LIB_RUN_WRITE_CALL_H
#define TABWEAVE_LIB_RUN_WRITE_CALL_H

#include "lib/r_api.h"

namespace tabweave {

// Converts the arguments and writes the workbook.  Returns nullptr on
// success, otherwise the call's message, NUL-terminated and held by the
// calling thread's message slot (or, if even storing it failed, a static
// text).  Every C++ object of the call has been destroyed when it returns.
// An R error raised by an R accessor during conversion is resumed from here
// and does not return; so does a write stopped by Ctrl-C, which raises R's
// interrupt condition.
const char* run_write_call(SEXP path, SEXP sheet, SEXP data, SEXP level);

}  // namespace tabweave

#endif
