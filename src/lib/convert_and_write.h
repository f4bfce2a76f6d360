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

// Thrown when an R call made during conversion left by a longjmp (an R
// error or interrupt).  The jump was stopped by R_UnwindProtect and recorded
// in the token; the outermost frame resumes it with R_ContinueUnwind once
// every C++ object of the call has been destroyed.
class RUnwindSignal {
 public:
  explicit RUnwindSignal(SEXP token) noexcept : token_(token) {}
  SEXP token() const noexcept { return token_; }

 private:
  SEXP token_;
};

// Converts and writes.  Every R call is made under R_UnwindProtect with
// `unwind_token` (from R_MakeUnwindCont, protected by the caller); a jump out
// of R surfaces as RUnwindSignal after this function's frames released what
// they own.  Internal faults propagate as exceptions.
CallOutcome convert_and_write(SEXP path, SEXP sheet, SEXP data, SEXP level, SEXP unwind_token);

}  // namespace tabweave

#endif
