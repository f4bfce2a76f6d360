#include "lib/call_boundary.h"

#include <atomic>
#include <csetjmp>
#include <memory>
#include <thread>
#include <utility>

#include "lib/r_api.h"
#include "pipeline/thread_pool.h"

// R's signal entry for a pending interrupt (Rinterface.h, which also
// declares the front-end hooks), and its switch that keeps interrupts
// pending (R_ext/GraphicsDevice.h, for devices that must not be cut off).
extern "C" void Rf_onintr(void);
extern "C" {
LibExtern Rboolean R_interrupts_suspended;
}

namespace tabweave {

namespace {

SEXP token = nullptr;

// R_UnwindProtect's clean-up runs after R has closed its context.  On a jump
// it returns to call_protected through longjmp; otherwise R_UnwindProtect
// would continue the jump itself, straight through our frames.
void on_r_exit(void* back, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf*>(back), 1);
}

}  // namespace

SEXP unwind_token() {
  // Assigned only once made and preserved, so a failure while making it
  // leaves no half-built state behind.
  if (token == nullptr) {
    SEXP made = R_MakeUnwindCont();
    R_PreserveObject(made);
    token = made;
  }
  return token;
}

void resume_unwind() { R_ContinueUnwind(unwind_token()); }

namespace unwind_detail {

// Only plain data lives in this frame around setjmp.
bool call_protected(SEXP (*fn)(void*), void* data) {
  SEXP cont = unwind_token();
  std::jmp_buf back;
  if (setjmp(back)) return true;
  // The callbacks return R_NilValue: the token keeps no result alive.
  R_UnwindProtect(fn, data, &on_r_exit, &back, cont);
  return false;
}

}  // namespace unwind_detail

namespace {

void check_interrupt(void*) { R_CheckUserInterrupt(); }

bool interrupt_requested(void*) { return R_ToplevelExec(&check_interrupt, nullptr) == FALSE; }

}  // namespace

InterruptPoll r_interrupt_poll() { return InterruptPoll{&interrupt_requested, nullptr}; }

void raise_interrupt() {
  Rf_onintr();
  // Rf_onintr returns only while interrupts are suspended; the interrupt is
  // then pending again and R takes it when they resume.  Leave the call
  // with an error in the meantime, since the write did not happen.
  Rf_error("%s", "tabweave write interrupted");
}

void InterruptHold::hold() noexcept {
  if (holding_) return;
  was_suspended_ = R_interrupts_suspended;
  R_interrupts_suspended = TRUE;
  holding_ = true;
}

InterruptHold::~InterruptHold() {
  if (holding_) R_interrupts_suspended = was_suspended_ ? TRUE : FALSE;
}

namespace {

// Created on a thread's first store; the thread_local destructor releases
// the slot and its message when the thread ends.
thread_local std::unique_ptr<std::string> last_error;

}  // namespace

const char* set_last_error(std::string message) {
  if (message.find('\0') != std::string::npos) message.clear();
  if (!last_error) last_error = std::make_unique<std::string>();
  // std::string keeps a NUL after its last byte, so c_str() is the
  // terminated form without a second copy.
  *last_error = std::move(message);
  return last_error->c_str();
}

// The module is linked with -Wl,--wrap=abort: every reference to abort()
// in the module's own objects (explicit std::abort calls, the abort that
// libstdc++'s inline assertion helpers expand to) is bound at link time to
// __wrap_abort below, while the real abort stays reachable as __real_abort.
// The wrapping is a property of this link only: the library does not define
// or export a symbol named abort, so R and every other library loaded into
// the process keep the C library's abort, and so do the C and C++ runtime
// libraries' own internal calls (std::terminate, __assert_fail).  The hook
// needs to know R's thread, recorded here.

namespace {

// Standard C++ rather than pthread_self(): the same on every system.  A
// default id (no thread) until R loads the library.
std::atomic<std::thread::id> r_thread{};

[[maybe_unused]] bool on_r_thread() noexcept {
  const std::thread::id known = r_thread.load(std::memory_order_acquire);
  return known != std::thread::id() && known == std::this_thread::get_id();
}

}  // namespace

void remember_r_thread() noexcept {
  r_thread.store(std::this_thread::get_id(), std::memory_order_release);
}

namespace {

constexpr char PANIC_MESSAGE[] = "tabweave panic during serialization";
constexpr char WRITE_ERROR_PREFIX[] = "tabweave write error: ";
// An allocation failure says so: it is the one fault the user can act on.
constexpr char OUT_OF_MEMORY_MESSAGE[] = "tabweave write error: out of memory";

}  // namespace

std::string write_error_message(const WriteError& error) {
  if (error.is_cancelled()) throw WriteInterrupted{};
  std::string message = WRITE_ERROR_PREFIX;
  message += error.display();
  return message;
}

namespace boundary_detail {

const char* store_message(Ending ending, std::string message) noexcept {
  try {
    if (ending == Ending::Panic) message = PANIC_MESSAGE;
    if (ending == Ending::OutOfMemory) message = OUT_OF_MEMORY_MESSAGE;
    return set_last_error(std::move(message));
  } catch (...) {
    // No memory left even for the message: a static text never dangles.
    return ending == Ending::Panic ? PANIC_MESSAGE : OUT_OF_MEMORY_MESSAGE;
  }
}

}  // namespace boundary_detail

}  // namespace tabweave

#ifdef TABWEAVE_WRAP_ABORT

extern "C" [[noreturn]] void __real_abort(void);

// Hidden: the link resolves the wrapped references inside the library, and
// nothing outside it should see the hook.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void __wrap_abort(void) {
  // R may be called only from its main thread.  On a pool worker there is
  // no way to reach R (nor to unwind a caller that expects abort never to
  // return), so the process ends as abort always would.  The same holds on
  // R's thread while a write has tasks on the pool (or runs them itself):
  // leaving by R's longjmp would free what the running tasks still read.
  if (!tabweave::on_r_thread() || tabweave::pool_work_in_progress()) __real_abort();
  Rf_error("internal error in tabweave");
}

#endif
