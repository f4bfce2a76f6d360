#include "lib/run_write_call.h"

#include <string>
#include <variant>

#include "lib/convert_and_write.h"
#include "lib/last_error.h"

namespace tabweave {

namespace {

constexpr char PANIC_MESSAGE[] = "tabweave panic during serialization";
constexpr char WRITE_ERROR_PREFIX[] = "tabweave write error: ";

enum class Ending { Success, Message, Panic, Unwind };

// The containment boundary.  Everything the call builds (columns, names,
// the writer's buffers, a WriteError) lives below this frame, so it has
// been released when the boundary returns, on every path.
Ending guarded(SEXP path, SEXP sheet, SEXP data, SEXP level, SEXP token,
               std::string& message) noexcept {
  try {
    const CallOutcome outcome = convert_and_write(path, sheet, data, level, token);
    if (const auto* argument = std::get_if<ArgumentError>(&outcome)) {
      message = argument->message;
      return Ending::Message;
    }
    if (const auto* failure = std::get_if<WriteError>(&outcome)) {
      message = WRITE_ERROR_PREFIX;
      message += failure->display();
      return Ending::Message;
    }
    return Ending::Success;
  } catch (const RUnwindSignal&) {
    return Ending::Unwind;
  } catch (...) {
    // InternalFault, bad_alloc, a worker's fault re-raised by the pool:
    // whatever it carried is dropped; the host sees one fixed message.
    return Ending::Panic;
  }
}

// Forms and stores the message; owns only `message`, which is gone by the
// time the caller may call R.
const char* deliver(SEXP path, SEXP sheet, SEXP data, SEXP level, SEXP token,
                    bool& unwind) noexcept {
  std::string message;
  const Ending ending = guarded(path, sheet, data, level, token, message);
  switch (ending) {
    case Ending::Success:
      return nullptr;
    case Ending::Unwind:
      unwind = true;
      return nullptr;
    case Ending::Panic:
    case Ending::Message:
      break;
  }
  try {
    if (ending == Ending::Panic) message = PANIC_MESSAGE;
    return set_last_error(std::move(message));
  } catch (...) {
    // No memory left even for the message: a static text never dangles.
    return PANIC_MESSAGE;
  }
}

}  // namespace

const char* run_write_call(SEXP path, SEXP sheet, SEXP data, SEXP level) {
  // The token records a jump out of R during conversion.  It is the one R
  // object the module creates, and it must survive R allocations until the
  // jump is resumed, hence the protection.
  SEXP token = PROTECT(R_MakeUnwindCont());
  bool unwind = false;
  const char* message = deliver(path, sheet, data, level, token, unwind);
  // No C++ object of the call is alive here: resuming the jump is safe.
  if (unwind) R_ContinueUnwind(token);
  UNPROTECT(1);
  return message;
}

}  // namespace tabweave
