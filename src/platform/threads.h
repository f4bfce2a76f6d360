// Threads, processors and the process id.
#ifndef TABWEAVE_PLATFORM_THREADS_H
#define TABWEAVE_PLATFORM_THREADS_H

#include <cstddef>
#include <cstdint>

namespace tabweave {
namespace platform {

// An opaque thread id, valid until join_thread().
struct ThreadHandle {
  uintptr_t native = 0;
};

// Starts entry(argument) on a new thread with `stack_bytes` of stack.  The
// thread starts with every asynchronous signal blocked, so that signals sent
// to the process (Ctrl-C among them) reach the host's own thread.  Returns
// false, and starts nothing, when the system refuses (thread limit, address
// space): the caller then makes do with fewer threads.
bool start_thread(size_t stack_bytes, void (*entry)(void*), void* argument,
                  ThreadHandle* out) noexcept;

// Waits for the thread to end and releases it.
void join_thread(ThreadHandle thread) noexcept;

// Processors this process may run on (its affinity mask), at least 1.
unsigned available_processors() noexcept;

// The id of the calling process: changes in a forked child.
uint64_t process_id() noexcept;

// Has `before` run in the forking thread just before every fork and `after`
// in parent and child just after it, so that a lock `before` takes is never
// copied into a child while another thread holds it.  Nothing happens where
// processes are not forked.
void at_fork(void (*before)(), void (*after)()) noexcept;

}  // namespace platform
}  // namespace tabweave

#endif
