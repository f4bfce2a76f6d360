// The package's own worker threads.
//
// One process-wide team of workers, created lazily, grown on demand up to
// the processors available, and recreated in a forked child (a child has only
// the thread that called fork(); the parent's workers do not exist there).
// Workers run tasks only: they never call the host, never write the output
// file, and start with every signal blocked.  A worker that the system
// refuses to create means fewer workers, never a failure.
#ifndef TABWEAVE_PIPELINE_THREAD_POOL_H
#define TABWEAVE_PIPELINE_THREAD_POOL_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/threads.h"

namespace tabweave {

// Room for the compressors' tables (ISA-L builds its Huffman tables on the
// stack) with a wide margin; fixed, whatever the environment asks of other
// libraries' threads.
inline constexpr size_t WORKER_STACK_BYTES = size_t{4} << 20;
// More workers than this never pay on a sheet (and cost memory each).
inline constexpr size_t MAX_POOL_THREADS = 256;

// One unit of work: run(context, index).  Must not throw.
struct PoolTask {
  void (*run)(void* context, uint64_t index) noexcept = nullptr;
  void* context = nullptr;
  uint64_t index = 0;
};

class ThreadPool {
 public:
  explicit ThreadPool(size_t stack_bytes = WORKER_STACK_BYTES);
  // Stops and joins the workers once they finish their current task.  Never
  // destroy a pool in a process forked after it started workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Starts workers until `wanted` exist (at most MAX_POOL_THREADS) or the
  // system refuses one; returns how many exist.
  size_t ensure_workers(size_t wanted);
  size_t worker_count() const;

  // Queues a task for any worker; there must be at least one.
  void submit(const PoolTask& task);

 private:
  static void worker_main(void* self);
  void work();

  const size_t stack_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<PoolTask> queue_;
  std::vector<platform::ThreadHandle> workers_;
  bool stopping_ = false;
};

// The process-wide pool, made on first use and again in a forked child.
ThreadPool& process_pool();

// The threads a write uses: `requested`, or every processor available when
// it is 0, and never more than the processors available or MAX_POOL_THREADS.
size_t resolve_thread_count(uint32_t requested);

// True while any write of this process has tasks on the pool or runs them:
// code that would leave the calling thread abruptly (a host error raised by
// longjmp) must not do so then, since the tasks read the caller's data.
bool pool_work_in_progress() noexcept;

// Marks a parallel run for pool_work_in_progress() for its lifetime.
class PoolWorkScope {
 public:
  PoolWorkScope() noexcept;
  ~PoolWorkScope();
  PoolWorkScope(const PoolWorkScope&) = delete;
  PoolWorkScope& operator=(const PoolWorkScope&) = delete;
};

}  // namespace tabweave

#endif
