// The module is linked with -Wl,--wrap=abort: every reference to abort()
// in the module's own objects (explicit std::abort calls, the abort that
// libstdc++'s inline assertion helpers expand to) is bound at link time to
// __wrap_abort below, while the real abort stays reachable as __real_abort.
// The wrapping is a property of this link only: the library does not define
// or export a symbol named abort, so R and every other library loaded into
// the process keep the C library's abort, and so do the C and C++ runtime
// libraries' own internal calls (std::terminate, __assert_fail).
#include "lib/abort_hook.h"

#include <atomic>
#include <thread>

#include "lib/r_api.h"
#include "writer/thread_pool.h"

namespace tabweave {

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
