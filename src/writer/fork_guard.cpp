#include "writer/fork_guard.h"

#include <omp.h>
#include <pthread.h>

#include <atomic>

namespace tabweave {
namespace {

// Set in the child only.  A lock-free store is all a fork handler may safely
// do in a child of a multi-threaded process; the OpenMP setting is changed
// later, by the next write.
std::atomic<bool> g_forked{false};

void on_fork_child() { g_forked.store(true, std::memory_order_relaxed); }

bool register_once() {
  // glibc drops the handler when this library is unloaded.
  static const bool registered = pthread_atfork(nullptr, nullptr, &on_fork_child) == 0;
  return registered;
}

// At load time, so that a fork before the first write is covered too: the
// pool may have been started by another OpenMP user in the same process.
[[maybe_unused]] const bool g_registered_at_load = register_once();

}  // namespace

void apply_fork_guard() {
  register_once();
  if (g_forked.load(std::memory_order_relaxed)) omp_set_num_threads(1);
}

bool forked_after_guard() { return g_forked.load(std::memory_order_relaxed); }

}  // namespace tabweave
