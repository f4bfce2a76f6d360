/*
 * Runs convert_and_write inside run_guarded and reduces its result to an error message, or none on
 * success.
 */
#include "lib/run_write_call.h"

#include <string>
#include <variant>

#include "lib/convert_and_write.h"
#include "lib/entry_boundary.h"

namespace tabweave {

const char* run_write_call(SEXP path, SEXP sheet, SEXP data, SEXP level) {
  return run_guarded([&]() -> EntryOutcome {
    const CallOutcome outcome = convert_and_write(path, sheet, data, level);
    if (const auto* argument = std::get_if<ArgumentError>(&outcome)) {
      return std::string(argument->message);
    }
    if (const auto* failure = std::get_if<WriteError>(&outcome)) {
      // A cancelled write throws WriteInterrupted here instead of returning text, and run_guarded
      // then raises R's interrupt.
      return write_error_message(*failure);
    }
    return std::nullopt;
  });
}

}  // namespace tabweave
