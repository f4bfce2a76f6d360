// The boundary between R and the C++ code of every .Call entry: R calls made
// without letting R's longjmp skip a destructor (unwind_protect), Ctrl-C
// during a write, the per-thread slot that keeps a failed call's message
// alive, the abort hook, and the one containment boundary that turns every
// failure into an R error once the call's C++ objects are gone.
#ifndef TABWEAVE_LIB_CALL_BOUNDARY_H
#define TABWEAVE_LIB_CALL_BOUNDARY_H

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/write_error.h"
#include "lib/r_api.h"
#include "pipeline/write_options.h"

namespace tabweave {

// --- Calling R from C++ without letting R's longjmp skip a destructor.
//
// Any R call may leave by longjmp: an R error, an interrupt, an allocation
// failure while an ALTREP vector materialises.  `unwind_protect` runs a
// lambda under R_UnwindProtect; a jump out of R is stopped there and
// rethrown on the C++ side as `RUnwind`, so the C++ frames above unwind
// normally.  The entry boundary (below) catches `RUnwind` and
// resumes R's jump once every C++ object of the call is gone.
//
// The lambda itself must not own an object with a destructor across an R
// call (the jump leaves its frame directly); it reads R objects into plain
// values or storage owned by its caller.  A C++ exception thrown by the
// lambda is carried across R's frames and rethrown by `unwind_protect`.
// Calls do not nest: the one token holds one jump, and an outer call that
// ends normally would overwrite the value an inner jump carries.

// An R call left by a jump, which is recorded in unwind_token().
struct RUnwind {};

// The continuation R_UnwindProtect records a jump in; created and preserved
// on first use.  Call it on R's thread before any C++ object that must be
// released exists: creating it may itself fail with an R error.
SEXP unwind_token();

// Continues the jump recorded by the last RUnwind.  Never returns.
[[noreturn]] void resume_unwind();

namespace unwind_detail {

// Runs fn(data) under R_UnwindProtect; true when R left it by a jump.
bool call_protected(SEXP (*fn)(void*), void* data);

template <class Code>
struct Frame {
  Code* code;
  std::exception_ptr thrown;
};

template <class Code>
SEXP trampoline(void* raw) {
  auto* frame = static_cast<Frame<Code>*>(raw);
  try {
    (*frame->code)();
  } catch (...) {
    // Never through R's C frames: carried out and rethrown on our side.
    frame->thrown = std::current_exception();
  }
  return R_NilValue;
}

}  // namespace unwind_detail

// Runs `code` (no arguments) and returns what it returns.  Throws RUnwind
// when R left by a jump; rethrows whatever `code` threw.
template <class Code>
auto unwind_protect(Code&& code) {
  using Fn = std::remove_reference_t<Code>;
  using Result = std::invoke_result_t<Fn&>;
  if constexpr (std::is_void_v<Result>) {
    unwind_detail::Frame<Fn> frame{&code, nullptr};
    if (unwind_detail::call_protected(&unwind_detail::trampoline<Fn>, &frame)) throw RUnwind{};
    if (frame.thrown) std::rethrow_exception(frame.thrown);
  } else {
    static_assert(std::is_trivially_destructible_v<Result>,
                  "a jump out of R would skip the result's destructor");
    Result result{};
    unwind_protect([&] { result = code(); });
    return result;
  }
}

// --- Ctrl-C during a write: how the writer asks R, and how the call ends.

// A poll for the writer (called on R's thread only): true once the user has
// asked to interrupt.  R's own check leaves by longjmp when it finds an
// interrupt; it runs inside R_ToplevelExec, which stops that jump, so it
// never crosses the writer's C++ frames.  The interrupt is thereby
// consumed: the call must end with raise_interrupt().
InterruptPoll r_interrupt_poll();

// Thrown by the entry code for a write the user stopped; the entry boundary
// raises R's interrupt once the call's objects are gone.
struct WriteInterrupted {};

// Raises R's interrupt condition (what Ctrl-C raises).  Does not return;
// call it only when no C++ object of the call is alive.
[[noreturn]] void raise_interrupt();

// Holds R's interrupts from hold() on, for the rest of the scope: once the
// new file has replaced the old one the write has happened, and an
// interrupt raised before the call returns would tell the user it had not.
// A Ctrl-C then stays pending; R takes it at its next check, after the
// call has returned its value (R checks for interrupts when it starts
// evaluating, not on the way back from a call).  The destructor puts R's
// setting back as it was and calls nothing of R's.
class InterruptHold {
 public:
  InterruptHold() = default;
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;

  void hold() noexcept;

 private:
  bool holding_ = false;
  int was_suspended_ = 0;
};

// --- The per-thread slot that keeps a failed call's message alive while R's
// error routine (which never returns) formats it.

// Stores the message in the calling thread's slot, replacing (and releasing)
// the one held before, and returns its NUL-terminated text.  A message with
// a NUL byte inside cannot be shown whole and is stored empty.  The address
// stays valid until the next store on this thread or the thread's end.
const char* set_last_error(std::string message);

// --- The abort hook: abort requests made by the module's own code become
// an R error.

// Records the calling thread as R's main thread, the only one on which the
// abort hook may call R.  Called from the library's init routine.
void remember_r_thread() noexcept;

// --- The one containment boundary of every .Call entry point.
//
// An entry's body converts its arguments and runs the writer.  It ends with
// an EntryOutcome: no message on success, otherwise the one line R is to
// see.  Whatever the body throws is caught here: an R jump (RUnwind) is
// resumed, an allocation failure and every other fault become fixed
// messages.  R is only called again, to raise the message or to resume the
// jump, after every C++ object of the body has been destroyed.
//
//   extern "C" SEXP c_entry(SEXP a, SEXP b) {
//     const char* message = tabweave::run_guarded([&] { return run_entry(a, b); });
//     if (message != nullptr) Rf_error("%s", message);
//     return R_NilValue;
//   }
//
// The body is taken by reference and must capture by reference: the frames
// of the entry point and of run_guarded then hold nothing with a destructor
// when R's error exit leaves them by longjmp.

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

}  // namespace tabweave

#endif
