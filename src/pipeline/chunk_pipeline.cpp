#include "pipeline/chunk_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "common/internal_fault.h"
#include "pipeline/fed_text_slots.h"
#include "pipeline/thread_pool.h"
#include "zip/crc32.h"

namespace tabweave {

namespace {

// The state one run shares with its tasks.  Chunk i uses ring position
// i % window for its result and its described text: at most `window`
// chunks are described, running or waiting to be consumed at once.  Tasks
// write only their own result and the counters, under the mutex; the
// caller reads a result once its done flag is set.
struct OrderedRun {
  OrderedRun(const ChunkJob& source, size_t window)
      : job(source),
        texts(source.text_feed, window, source.rows_per_chunk),
        results(window),
        faults(window),
        done(window, 0) {
    job.cancel = &cancel;
  }

  size_t ring(uint64_t index) const noexcept { return static_cast<size_t>(index % results.size()); }

  ChunkJob job;
  FedTextSlots texts;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ChunkResult> results;
  std::vector<std::exception_ptr> faults;
  std::vector<uint8_t> done;
  size_t running = 0;
};

// Rows [first, end) of chunk `index`.
uint64_t chunk_first_row(const ChunkJob& job, uint64_t index) { return index * job.rows_per_chunk; }
uint64_t chunk_end_row(const ChunkJob& job, uint64_t index) {
  return std::min(job.total_rows, (index + 1) * job.rows_per_chunk);
}

void run_task(void* context, uint64_t index) noexcept {
  auto& run = *static_cast<OrderedRun*>(context);
  const size_t at = run.ring(index);
  ChunkResult result;
  std::exception_ptr fault;
  try {
    result = encode_chunk(run.job, index, run.texts.view(at));
  } catch (const ChunkCancelled&) {
    // Stopped on request: the caller no longer wants this result.
  } catch (...) {
    fault = std::current_exception();
  }
  // Notified under the lock: once it is released the caller may end the
  // run and destroy everything here.
  std::lock_guard<std::mutex> lock(run.mutex);
  run.results[at] = std::move(result);
  run.faults[at] = std::move(fault);
  run.done[at] = 1;
  --run.running;
  run.changed.notify_all();
}

// Tells the tasks still queued or running to stop and waits for all of
// them, whichever way the caller leaves.
class DrainOnExit {
 public:
  explicit DrainOnExit(OrderedRun& run) : run_(run) {}
  ~DrainOnExit() {
    run_.cancel.store(true, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(run_.mutex);
    run_.changed.wait(lock, [this] { return run_.running == 0; });
  }
  DrainOnExit(const DrainOnExit&) = delete;
  DrainOnExit& operator=(const DrainOnExit&) = delete;

 private:
  OrderedRun& run_;
};

// Polls the caller's interrupt check at most once per interval.
class InterruptClock {
 public:
  explicit InterruptClock(const InterruptPoll& poll) : poll_(poll) {}
  bool requested(bool force) {
    if (poll_.poll == nullptr) return false;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(INTERRUPT_POLL_MS)) return false;
    last_ = now;
    return poll_.requested();
  }

 private:
  const InterruptPoll& poll_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// No worker could be started: the caller encodes every chunk itself.
std::optional<WriteError> run_inline(const ChunkJob& job, const ChunkRunSettings& settings,
                                     const ChunkConsumer& consume) {
  InterruptClock clock(settings.interrupt);
  FedTextSlots texts(job.text_feed, 1, job.rows_per_chunk);
  for (uint64_t i = 0; i < job.chunk_count; ++i) {
    if (clock.requested(true)) return WriteError::cancelled();
    texts.describe(0, chunk_first_row(job, i), chunk_end_row(job, i));
    if (std::optional<WriteError> error = consume(encode_chunk(job, i, texts.view(0)))) {
      return error;
    }
  }
  return std::nullopt;
}

}  // namespace

size_t default_window(size_t workers) { return 2 * workers + 2; }

ChunkPlan plan_chunks(uint64_t row_count, uint64_t rows_bound, uint64_t target) {
  ChunkPlan plan;
  if (row_count == 0) return plan;
  const uint64_t per_row = std::max<uint64_t>(1, (rows_bound + row_count - 1) / row_count);
  plan.rows_per_chunk = std::max<uint64_t>(1, target / per_row);
  plan.rows_per_chunk = std::min(plan.rows_per_chunk, row_count);
  plan.chunk_count = (row_count + plan.rows_per_chunk - 1) / plan.rows_per_chunk;
  return plan;
}

std::optional<WriteError> run_chunks_in_order(const ChunkJob& job,
                                              const ChunkRunSettings& settings,
                                              const ChunkConsumer& consume) {
  const uint64_t count = job.chunk_count;
  if (count == 0) throw InternalFault("no chunks to run");
  PoolWorkScope work_scope;

  ThreadPool& pool = process_pool();
  const size_t threads = std::max<size_t>(1, settings.threads);
  const size_t workers = std::min(threads, pool.ensure_workers(threads));
  if (workers == 0) return run_inline(job, settings, consume);
  const uint64_t window =
      std::min<uint64_t>(count, settings.window > 0 ? settings.window : default_window(workers));

  OrderedRun run(job, static_cast<size_t>(window));
  DrainOnExit drain(run);
  InterruptClock clock(settings.interrupt);
  // Chunks below next_described have their text described; below
  // next_task they are handed out; below next_result consumed.
  uint64_t next_described = 0;
  uint64_t next_task = 0;
  uint64_t next_result = 0;
  std::unique_lock<std::mutex> lock(run.mutex);
  while (next_result < count) {
    while (run.running < workers && next_task < next_described) {
      // Counted after the hand-over (which may throw): the task cannot report
      // back before this thread releases the lock.
      pool.submit(PoolTask{&run_task, &run, next_task});
      ++run.running;
      ++next_task;
    }
    // The caller describes the text of the chunks ahead while the workers
    // encode, as far as the window reaches; a described chunk whose worker
    // is busy waits for it.
    if (next_described < count && next_described - next_result < window) {
      lock.unlock();
      run.texts.describe(run.ring(next_described), chunk_first_row(job, next_described),
                         chunk_end_row(job, next_described));
      lock.lock();
      ++next_described;
      continue;
    }
    const size_t at = run.ring(next_result);
    if (!run.done[at]) {
      run.changed.wait_for(lock, std::chrono::milliseconds(INTERRUPT_POLL_MS));
      if (!run.done[at]) {
        lock.unlock();
        if (clock.requested(false)) return WriteError::cancelled();
        lock.lock();
        continue;
      }
    }
    ChunkResult result = std::move(run.results[at]);
    const std::exception_ptr fault = std::move(run.faults[at]);
    run.done[at] = 0;
    ++next_result;
    lock.unlock();
    if (fault) std::rethrow_exception(fault);
    if (std::optional<WriteError> error = consume(std::move(result))) return error;
    if (clock.requested(false)) return WriteError::cancelled();
    lock.lock();
  }
  return std::nullopt;
}

void StreamTotals::add(const ChunkResult& piece) {
  crc32 = started ? crc32_join(crc32, piece.crc) : piece.crc.value;
  started = true;
  uncompressed_length += piece.xml_len;
}

}  // namespace tabweave
