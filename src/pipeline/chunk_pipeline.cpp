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
#include "pipeline/kept_outputs.h"
#include "pipeline/thread_pool.h"
#include "zip/crc32.h"

namespace tabweave {

namespace {

// Text slots for the chunks running and one described ahead for each
// worker: a worker that finishes finds a chunk ready even when the others
// finish at about the same time.
size_t described_slots(size_t workers, size_t window) { return std::min(window, 2 * workers); }

// The state one run shares with its tasks.  Chunk i uses ring position
// i % window for its result: at most `window` chunks are described,
// running or waiting to be consumed at once.  The storage behind them is
// pooled and kept for later chunks, so that what a run allocates depends on
// the chunk size and the workers, never on the row count, and its pages are
// touched once: a chunk takes a text slot when its text is described and
// gives it back when its task ends; its task takes a scratch set
// (compressor and text block) and an output buffer when it is handed out,
// gives the scratch back when it ends and the output once the chunk is
// consumed.  A pool grows only when all it holds is in use, so it holds no
// more than was ever in use at once.  A task writes only its own result,
// scratch and text, and the pools and counters under the mutex; the caller
// reads a result once its done flag is set.
struct OrderedRun {
  OrderedRun(const ChunkJob& source, size_t window, size_t workers)
      : job(source),
        texts(source.text_feed, described_slots(workers, window), source.rows_per_chunk),
        results(window),
        faults(window),
        done(window, 0),
        scratch(workers),
        scratch_of(window, 0),
        text_of(window, 0) {
    job.cancel = &cancel;
    free_scratch.reserve(workers);
    for (size_t i = workers; i > 0; --i) free_scratch.push_back(i - 1);
    const size_t slots = described_slots(workers, window);
    free_texts.reserve(slots);
    for (size_t i = slots; i > 0; --i) free_texts.push_back(i - 1);
    spare_outputs.reserve(window);
    take_kept_outputs(spare_outputs, window, chunk_output_reserve(job));
    outputs_kept_before = spare_outputs.size();
  }
  // Once the tasks are done: the outputs still here serve the next run.
  ~OrderedRun() {
    for (ChunkResult& result : results) {
      if (result.compressed.capacity() > 0) spare_outputs.push_back(std::move(result.compressed));
    }
    keep_outputs(spare_outputs, results.size());
  }
  OrderedRun(const OrderedRun&) = delete;
  OrderedRun& operator=(const OrderedRun&) = delete;

  size_t ring(uint64_t index) const noexcept { return static_cast<size_t>(index % results.size()); }

  ChunkJob job;
  FedTextSlots texts;
  std::atomic<bool> cancel{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ChunkResult> results;
  std::vector<std::exception_ptr> faults;
  std::vector<uint8_t> done;
  std::vector<ChunkScratch> scratch;
  // Per ring position: the scratch set and the text slot its chunk holds.
  std::vector<size_t> scratch_of;
  std::vector<size_t> text_of;
  // What no chunk holds.
  std::vector<size_t> free_scratch;
  std::vector<size_t> free_texts;
  std::vector<ByteBuffer> spare_outputs;
  size_t running = 0;
  size_t output_allocations = 0;
  size_t outputs_kept_before = 0;
  // Chunks below next_described have their text described; below
  // next_task they are handed to a task.
  uint64_t next_described = 0;
  uint64_t next_task = 0;
};

// Rows [first, end) of chunk `index`.
uint64_t chunk_first_row(const ChunkJob& job, uint64_t index) { return index * job.rows_per_chunk; }
uint64_t chunk_end_row(const ChunkJob& job, uint64_t index) {
  return std::min(job.total_rows, (index + 1) * job.rows_per_chunk);
}

// Under the run's lock: hands the next described chunk, if there is one,
// to the task holding scratch set `held`, with an output buffer from the
// pool (or none yet: `reserve_here` then reserves it on this thread).
bool claim_next_chunk(OrderedRun& run, size_t held, bool reserve_here, uint64_t& index) {
  if (run.next_task >= run.next_described || run.cancel.load(std::memory_order_relaxed)) {
    return false;
  }
  index = run.next_task++;
  const size_t at = run.ring(index);
  run.scratch_of[at] = held;
  if (run.spare_outputs.empty()) {
    ++run.output_allocations;
    if (reserve_here) run.results[at].compressed.reserve(chunk_output_reserve(run.job));
  } else {
    run.results[at].compressed = std::move(run.spare_outputs.back());
    run.spare_outputs.pop_back();
  }
  return true;
}

void run_task(void* context, uint64_t index) noexcept {
  auto& run = *static_cast<OrderedRun*>(context);
  for (;;) {
    const size_t at = run.ring(index);
    // This task's alone until it reports back: set before the chunk was
    // handed to it, and the caller reads the result only after the done
    // flag.
    const size_t held = run.scratch_of[at];
    const size_t text = run.text_of[at];
    ChunkResult& result = run.results[at];
    std::exception_ptr fault;
    try {
      encode_chunk_into(run.job, index, run.texts.view(text), run.scratch[held], result);
    } catch (const ChunkCancelled&) {
      // Stopped on request: the caller no longer wants this result.
    } catch (...) {
      fault = std::current_exception();
    }
    // Notified under the lock: once it is released after the task's last
    // chunk, the caller may end the run and destroy everything here.
    std::lock_guard<std::mutex> lock(run.mutex);
    const bool failed = static_cast<bool>(fault);
    run.faults[at] = std::move(fault);
    run.done[at] = 1;
    if (run.job.text_feed != nullptr) run.free_texts.push_back(text);
    run.changed.notify_all();
    // A chunk already described goes on at once with the same scratch, not
    // through the calling thread, which would have to be woken first while
    // this core idled.
    if (!failed && claim_next_chunk(run, held, false, index)) continue;
    run.free_scratch.push_back(held);
    --run.running;
    return;
  }
}

// What a run's storage amounts to, added into `memory`.
void add_scratch(ChunkRunMemory& memory, const ChunkScratch& scratch) {
  memory.compressors_made += scratch.compressors_made;
  memory.block_bytes += scratch.block.capacity();
}

// Reports the memory of a run when it ends, once its tasks are done.
class MemoryReport {
 public:
  explicit MemoryReport(const OrderedRun& run, ChunkRunMemory* memory)
      : run_(run), memory_(memory) {}
  ~MemoryReport() {
    if (memory_ == nullptr) return;
    ChunkRunMemory m;
    m.window = run_.results.size();
    m.workers = run_.scratch.size();
    m.output_allocations = run_.output_allocations;
    m.outputs_kept_before = run_.outputs_kept_before;
    for (const ChunkResult& result : run_.results) m.output_bytes += result.compressed.capacity();
    for (const ByteBuffer& spare : run_.spare_outputs) m.output_bytes += spare.capacity();
    for (const ChunkScratch& scratch : run_.scratch) add_scratch(m, scratch);
    m.described_text_bytes = run_.texts.bytes();
    *memory_ = m;
  }
  MemoryReport(const MemoryReport&) = delete;
  MemoryReport& operator=(const MemoryReport&) = delete;

 private:
  const OrderedRun& run_;
  ChunkRunMemory* memory_;
};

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

// No worker could be started: the caller encodes every chunk itself, into
// one result and one scratch set.
std::optional<WriteError> run_inline(const ChunkJob& job, const ChunkRunSettings& settings,
                                     const ChunkConsumer& consume) {
  InterruptClock clock(settings.interrupt);
  FedTextSlots texts(job.text_feed, 1, job.rows_per_chunk);
  ChunkScratch scratch;
  ChunkResult result;
  struct Report {
    const ChunkRunSettings& settings;
    const FedTextSlots& texts;
    const ChunkScratch& scratch;
    const ChunkResult& result;
    size_t output_allocations = 0;
    ~Report() {
      if (settings.memory == nullptr) return;
      ChunkRunMemory m;
      m.window = 1;
      m.output_allocations = output_allocations;
      m.output_bytes = result.compressed.capacity();
      add_scratch(m, scratch);
      m.described_text_bytes = texts.bytes();
      *settings.memory = m;
    }
  } report{settings, texts, scratch, result};
  for (uint64_t i = 0; i < job.chunk_count; ++i) {
    if (clock.requested(true)) return WriteError::cancelled();
    texts.describe(0, chunk_first_row(job, i), chunk_end_row(job, i));
    if (result.compressed.capacity() == 0) ++report.output_allocations;
    encode_chunk_into(job, i, texts.view(0), scratch, result);
    if (std::optional<WriteError> error = consume(std::move(result))) return error;
  }
  return std::nullopt;
}

}  // namespace

size_t default_window(size_t workers) { return workers + 2; }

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

  OrderedRun run(job, static_cast<size_t>(window), workers);
  // Destroyed after the drain: it reads what the tasks used.
  MemoryReport report(run, settings.memory);
  DrainOnExit drain(run);
  InterruptClock clock(settings.interrupt);
  // Chunks below next_result are consumed (run.next_described and
  // run.next_task: described, handed to a task).
  uint64_t next_result = 0;
  std::unique_lock<std::mutex> lock(run.mutex);
  const bool feeds = job.text_feed != nullptr;
  while (next_result < count) {
    // Idle workers get a new task; busy ones take the next described chunk
    // themselves when they finish one.  An output reserved here comes from
    // the main heap, where the memory is free for the host once the run
    // ends, not from a worker's own heap, which may keep it.
    uint64_t index = 0;
    while (run.running < workers && claim_next_chunk(run, run.free_scratch.back(), true, index)) {
      // Counted after the hand-over (which may throw): the task cannot report
      // back before this thread releases the lock.
      pool.submit(PoolTask{&run_task, &run, index});
      run.free_scratch.pop_back();
      ++run.running;
    }
    // The caller describes the text of the chunks ahead while the workers
    // encode, as far as the window and the text slots reach; a described
    // chunk whose worker is busy waits for it.
    if (run.next_described < count && run.next_described - next_result < window &&
        (!feeds || !run.free_texts.empty())) {
      const size_t at = run.ring(run.next_described);
      size_t text = 0;
      if (feeds) {
        text = run.free_texts.back();
        run.free_texts.pop_back();
        run.text_of[at] = text;
      }
      lock.unlock();
      run.texts.describe(text, chunk_first_row(job, run.next_described),
                         chunk_end_row(job, run.next_described));
      lock.lock();
      ++run.next_described;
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
    const std::exception_ptr fault = std::move(run.faults[at]);
    lock.unlock();
    if (fault) std::rethrow_exception(fault);
    // The result stays in its ring position while it is consumed; what the
    // consumer leaves of its output goes back to the pool.
    if (std::optional<WriteError> error = consume(std::move(run.results[at]))) return error;
    if (clock.requested(false)) return WriteError::cancelled();
    lock.lock();
    ByteBuffer& output = run.results[at].compressed;
    if (output.capacity() > 0) run.spare_outputs.push_back(std::move(output));
    run.done[at] = 0;
    ++next_result;
  }
  return std::nullopt;
}

void StreamTotals::add(const ChunkResult& piece) {
  crc32 = started ? crc32_join(crc32, piece.crc) : piece.crc.value;
  started = true;
  uncompressed_length += piece.xml_len;
}

}  // namespace tabweave
