// Holding back SIGPIPE and SIGXFSZ (every system but Windows).
#if !defined(_WIN32)

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstring>

#include "platform/write_signals.h"

namespace tabweave {
namespace platform {

namespace {

static_assert(sizeof(sigset_t) <= 256, "sigset_t must fit the saved mask");

sigset_t write_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
#ifdef SIGXFSZ
  sigaddset(&set, SIGXFSZ);
#endif
  return set;
}

bool pending(int signal) {
  sigset_t set;
  sigemptyset(&set);
  return sigpending(&set) == 0 && sigismember(&set, signal) == 1;
}

// Takes one pending instance of `signal` off this thread (it is blocked).
void discard(int signal) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
#if defined(__APPLE__)
  // macOS has no sigtimedwait.  sigwait returns at once: the signal was
  // seen pending just now, and this thread holds it back.
  int taken = 0;
  (void)sigwait(&one, &taken);
#else
  const timespec no_wait{0, 0};
  (void)sigtimedwait(&one, nullptr, &no_wait);
#endif
}

}  // namespace

WriteSignalScope::WriteSignalScope() noexcept {
  const sigset_t block = write_signals();
  sigset_t saved;
  sigemptyset(&saved);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  std::memcpy(saved_mask_, &saved, sizeof saved);
  pipe_pending_before_ = pending(SIGPIPE);
#ifdef SIGXFSZ
  size_pending_before_ = pending(SIGXFSZ);
#endif
}

WriteSignalScope::~WriteSignalScope() {
  sigset_t saved;
  std::memcpy(&saved, saved_mask_, sizeof saved);
  // Only what the writes raised, and only where the thread did not block
  // the signal itself before: anything else stays for its owner.
  if (!pipe_pending_before_ && !sigismember(&saved, SIGPIPE) && pending(SIGPIPE)) discard(SIGPIPE);
#ifdef SIGXFSZ
  if (!size_pending_before_ && !sigismember(&saved, SIGXFSZ) && pending(SIGXFSZ)) discard(SIGXFSZ);
#endif
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace platform
}  // namespace tabweave

#endif
