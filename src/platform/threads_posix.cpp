// Threads, processors and the process id (every system but Windows).
#if !defined(_WIN32)

#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <memory>

namespace tabweave {
namespace platform {

static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "pthread_t must fit the opaque handle");

namespace {

struct Start {
  void (*entry)(void*);
  void* argument;
};

void* run_start(void* raw) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  start->entry(start->argument);
  return nullptr;
}

}  // namespace

bool start_thread(size_t stack_bytes, void (*entry)(void*), void* argument,
                  ThreadHandle* out) noexcept {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // An explicit size: the default follows ulimit -s or OMP_STACKSIZE-like
  // settings of other libraries, and the compressors need real room.
  size_t stack = stack_bytes < static_cast<size_t>(PTHREAD_STACK_MIN)
                     ? static_cast<size_t>(PTHREAD_STACK_MIN)
                     : stack_bytes;
  bool ok = pthread_attr_setstacksize(&attributes, stack) == 0;

  // The new thread inherits the creator's mask: block everything around the
  // creation so that no process signal is ever handled on a worker.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_t thread{};
  std::unique_ptr<Start> start;
  try {
    start = std::make_unique<Start>(Start{entry, argument});
  } catch (...) {
    ok = false;
  }
  if (ok) {
    ok = pthread_sigmask(SIG_SETMASK, &all, &saved) == 0;
    if (ok) {
      ok = pthread_create(&thread, &attributes, &run_start, start.get()) == 0;
      pthread_sigmask(SIG_SETMASK, &saved, nullptr);
      // The thread owns it now.
      if (ok) start.release();
    }
  }
  pthread_attr_destroy(&attributes);
  if (!ok) return false;
  out->native = static_cast<uintptr_t>(thread);
  return true;
}

void join_thread(ThreadHandle thread) noexcept {
  pthread_join(static_cast<pthread_t>(thread.native), nullptr);
}

unsigned available_processors() noexcept {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && online < INT_MAX ? static_cast<unsigned>(online) : 1u;
}

uint64_t process_id() noexcept { return static_cast<uint64_t>(getpid()); }

void at_fork(void (*before)(), void (*after)()) noexcept {
  // Fails only without memory for the handler; the caller's lock is then
  // unprotected across a fork, as it would be without this call.
  (void)pthread_atfork(before, after, after);
}

}  // namespace platform
}  // namespace tabweave

#endif
