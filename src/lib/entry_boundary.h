// The one containment boundary of every .Call entry point.
//
// An entry's body converts its arguments and runs the writer.  It ends with
// an EntryOutcome: no message on success, otherwise the one line R is to
// see.  Whatever the body throws is caught here: an R jump (RUnwind) is
// resumed, an allocation failure and every other fault become fixed
// messages.  R is only called again, to raise the message or to resume the
// jump, after every C++ object of the body has been destroyed.
//
//   extern "C" SEXP c_entry(SEXP a, SEXP b) {
//     return tabweave::entry_boundary([&] { return run_entry(a, b); });
//   }
//
// The body is taken by reference and must capture by reference: the frames
// of the entry point and of this helper then hold nothing with a destructor
// when R's error exit leaves them by longjmp.
#ifndef TABWEAVE_LIB_ENTRY_BOUNDARY_H
#define TABWEAVE_LIB_ENTRY_BOUNDARY_H

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "lib/interrupt_poll.h"
#include "lib/r_api.h"
#include "lib/unwind_protect.h"
#include "writer/write_error.h"

namespace tabweave {

// No message: success.
using EntryOutcome = std::optional<std::string>;

// "tabweave write error: " followed by the error's display text.  A write
// stopped by the user (kind Cancelled) has no message: it throws
// WriteInterrupted, which the boundary turns into R's interrupt condition.
std::string write_error_message(const WriteError& error);

namespace boundary_detail {

enum class Ending { Success, Message, OutOfMemory, Panic, Unwind, Interrupt };

// Stores the message of a failed call in the thread's message slot and
// returns its text (a fixed text for OutOfMemory and Panic, or when even
// storing failed).  Runs after the body's objects are gone.
const char* store_message(Ending ending, std::string message) noexcept;

template <class Body>
const char* contain(Body& body, Ending& ending) noexcept {
  ending = Ending::Panic;
  std::string message;
  try {
    EntryOutcome outcome = body();
    if (!outcome) {
      ending = Ending::Success;
      return nullptr;
    }
    message = std::move(*outcome);
    ending = Ending::Message;
  } catch (const RUnwind&) {
    ending = Ending::Unwind;
    return nullptr;
  } catch (const WriteInterrupted&) {
    ending = Ending::Interrupt;
    return nullptr;
  } catch (const std::bad_alloc&) {
    ending = Ending::OutOfMemory;
  } catch (...) {
    // InternalFault, a worker's fault re-raised by the pool, anything else:
    // whatever it carried is dropped; R sees one fixed message.
    ending = Ending::Panic;
  }
  return store_message(ending, std::move(message));
}

}  // namespace boundary_detail

// Runs `body` inside the boundary.  Returns nullptr on success, otherwise the
// call's message, held by the calling thread's message slot (or a static
// text).  An R jump out of the body is resumed from here and does not
// return; nor does an interrupted write, which raises R's interrupt.
template <class Body>
const char* run_guarded(Body&& body) {
  // Made before the body owns anything: making it may raise an R error.
  unwind_token();
  boundary_detail::Ending ending = boundary_detail::Ending::Success;
  const char* message = boundary_detail::contain(body, ending);
  if (ending == boundary_detail::Ending::Unwind) resume_unwind();
  if (ending == boundary_detail::Ending::Interrupt) raise_interrupt();
  return message;
}

// run_guarded, then R's own ending: NULL on success, the message raised as
// an R error (as data, never as a format) otherwise.
template <class Body>
SEXP entry_boundary(Body&& body) {
  const char* message = run_guarded(body);
  if (message != nullptr) Rf_error("%s", message);
  return R_NilValue;
}

}  // namespace tabweave

#endif
