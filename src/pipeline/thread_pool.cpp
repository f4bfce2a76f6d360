#include "pipeline/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "common/internal_fault.h"

namespace tabweave {

namespace {

std::atomic<int> g_active_runs{0};

// The pool of this process.  A forked child finds its parent's pool here: it
// is let go without being destroyed, since its workers exist only in the
// parent, its lock may have been held at the fork and its condition variable
// still counts the parent's waiting workers (destroying it would wait for
// them for ever).
struct PoolSlot {
  std::unique_ptr<ThreadPool> pool;
  uint64_t process = 0;

  bool owned_here(uint64_t pid) const { return pool && process == pid; }
  ~PoolSlot() {
    if (pool && process != platform::process_id()) (void)pool.release();
  }
};

std::mutex g_pool_mutex;
PoolSlot g_pool;

// Held across every fork, so that a child never starts with the slot's lock
// taken by a thread it does not have.
void lock_pool_slot() { g_pool_mutex.lock(); }
void unlock_pool_slot() { g_pool_mutex.unlock(); }
std::once_flag g_fork_hooks;

}  // namespace

ThreadPool::ThreadPool(size_t stack_bytes) : stack_bytes_(stack_bytes) {}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (const platform::ThreadHandle& worker : workers_) platform::join_thread(worker);
}

size_t ThreadPool::ensure_workers(size_t wanted) {
  wanted = std::min(wanted, MAX_POOL_THREADS);
  std::lock_guard<std::mutex> lock(mutex_);
  workers_.reserve(wanted);
  while (workers_.size() < wanted) {
    platform::ThreadHandle handle;
    if (!platform::start_thread(stack_bytes_, &ThreadPool::worker_main, this, &handle)) break;
    workers_.push_back(handle);
  }
  return workers_.size();
}

size_t ThreadPool::worker_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return workers_.size();
}

void ThreadPool::submit(const PoolTask& task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (workers_.empty()) throw InternalFault("task submitted to a pool without workers");
    queue_.push_back(task);
  }
  wake_.notify_one();
}

void ThreadPool::worker_main(void* self) { static_cast<ThreadPool*>(self)->work(); }

void ThreadPool::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    const PoolTask task = queue_.front();
    queue_.pop_front();
    lock.unlock();
    task.run(task.context, task.index);
    lock.lock();
  }
}

ThreadPool& process_pool() {
  std::call_once(g_fork_hooks, [] { platform::at_fork(&lock_pool_slot, &unlock_pool_slot); });
  const uint64_t pid = platform::process_id();
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  if (!g_pool.owned_here(pid)) {
    if (g_pool.pool) (void)g_pool.pool.release();  // the parent's: see PoolSlot
    g_pool.pool = std::make_unique<ThreadPool>();
    g_pool.process = pid;
  }
  return *g_pool.pool;
}

size_t resolve_thread_count(uint32_t requested) {
  const size_t available =
      std::min<size_t>(std::max(1u, platform::available_processors()), MAX_POOL_THREADS);
  if (requested == 0) return available;
  return std::min<size_t>(requested, available);
}

bool pool_work_in_progress() noexcept {
  return g_active_runs.load(std::memory_order_acquire) > 0;
}

PoolWorkScope::PoolWorkScope() noexcept { g_active_runs.fetch_add(1, std::memory_order_acq_rel); }

PoolWorkScope::~PoolWorkScope() { g_active_runs.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace tabweave
