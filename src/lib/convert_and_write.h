// Reads the four R arguments of one call, converts them into the writer's
// inputs and runs the writer.
#ifndef TABWEAVE_LIB_CONVERT_AND_WRITE_H
#define TABWEAVE_LIB_CONVERT_AND_WRITE_H

#include <variant>

#include "lib/r_api.h"
#include "writer/write_error.h"

namespace tabweave {

// One of the three argument errors; the text is a static literal.
struct ArgumentError {
  const char* message;
};

// Success, an argument error, or the writer's error.
using CallOutcome = std::variant<std::monostate, ArgumentError, WriteError>;

// Converts and writes.  Every R call runs under unwind_protect: a jump out of
// R surfaces as RUnwind after this function's frames released what they
// own.  Internal faults propagate as exceptions.
// The write uses one thread per processor available.  A Ctrl-C while
// writing ends the write with a WriteError of kind Cancelled.
CallOutcome convert_and_write(SEXP path, SEXP sheet, SEXP data, SEXP level);

}  // namespace tabweave

#endif
