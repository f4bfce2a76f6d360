// Calling R from C++ without letting R's longjmp skip a destructor.
//
// Any R call may leave by longjmp: an R error, an interrupt, an allocation
// failure while an ALTREP vector materialises.  `unwind_protect` runs a
// lambda under R_UnwindProtect; a jump out of R is stopped there and
// rethrown on the C++ side as `RUnwind`, so the C++ frames above unwind
// normally.  The entry boundary (entry_boundary.h) catches `RUnwind` and
// resumes R's jump once every C++ object of the call is gone.
//
// The lambda itself must not own an object with a destructor across an R
// call (the jump leaves its frame directly); it reads R objects into plain
// values or storage owned by its caller.  A C++ exception thrown by the
// lambda is carried across R's frames and rethrown by `unwind_protect`.
// Calls do not nest: the one token holds one jump, and an outer call that
// ends normally would overwrite the value an inner jump carries.
#ifndef TABWEAVE_LIB_UNWIND_PROTECT_H
#define TABWEAVE_LIB_UNWIND_PROTECT_H

#include <exception>
#include <type_traits>
#include <utility>

#include "lib/r_api.h"

namespace tabweave {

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

}  // namespace tabweave

#endif
