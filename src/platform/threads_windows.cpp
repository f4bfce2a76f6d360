// Threads, processors and the process id (Windows).
#if defined(_WIN32)

#include "platform/windows_api.h"
#include <process.h>

#include <memory>

#include "platform/threads.h"

namespace tabweave {
namespace platform {

static_assert(sizeof(HANDLE) <= sizeof(uintptr_t), "HANDLE must fit the opaque handle");

namespace {

struct Start {
  void (*entry)(void*);
  void* argument;
};

unsigned __stdcall run_start(void* raw) {
  const std::unique_ptr<Start> start(static_cast<Start*>(raw));
  start->entry(start->argument);
  return 0;
}

}  // namespace

// Windows delivers Ctrl-C on a thread of its own, never on a worker, so
// there is no signal mask to set up.  _beginthreadex rather than
// CreateThread: the C runtime sets up its per-thread state.
bool start_thread(size_t stack_bytes, void (*entry)(void*), void* argument,
                  ThreadHandle* out) noexcept {
  if (stack_bytes > 0xFFFFFFFFu) return false;
  std::unique_ptr<Start> start;
  try {
    start = std::make_unique<Start>(Start{entry, argument});
  } catch (...) {
    return false;
  }
  // The size is the reservation: the default (the executable's, 2 MiB for
  // R) does not depend on us otherwise.
  const uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_start, start.get(),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return false;
  start.release();  // the thread owns it now
  out->native = thread;
  return true;
}

void join_thread(ThreadHandle thread) noexcept {
  const HANDLE handle = reinterpret_cast<HANDLE>(thread.native);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

unsigned available_processors() noexcept {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    unsigned count = 0;
    for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++count;
    return count;
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
}

uint64_t process_id() noexcept { return GetCurrentProcessId(); }

void at_fork(void (*)(), void (*)()) noexcept {}

}  // namespace platform
}  // namespace tabweave

#endif
