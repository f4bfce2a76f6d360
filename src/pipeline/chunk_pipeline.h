// Planning, parallel encoding and in-order delivery of the worksheet's row
// chunks.
#ifndef TABWEAVE_PIPELINE_CHUNK_PIPELINE_H
#define TABWEAVE_PIPELINE_CHUNK_PIPELINE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/byte_buffer.h"
#include "common/write_error.h"
#include "pipeline/chunk_worker.h"
#include "pipeline/write_options.h"

namespace tabweave {

struct ChunkPlan {
  uint64_t rows_per_chunk = 1;
  uint64_t chunk_count = 1;
};

// The length and CRC-32 of a sheet's text, added up chunk by chunk in
// chunk order.
struct StreamTotals {
  uint64_t uncompressed_length = 0;
  uint32_t crc32 = 0;
  bool started = false;

  void add(const ChunkResult& piece);
};

// Cuts `row_count` rows whose text is at most `rows_bound` bytes into chunks
// of equal row counts worth about `target` bytes of that bound.  The plan
// depends on the data alone, not on the threads: every thread count and
// every machine compresses the same pieces into the same bytes.
ChunkPlan plan_chunks(uint64_t row_count, uint64_t rows_bound,
                      uint64_t target = CHUNK_BOUND_TARGET);

// Chunks in flight for `workers` worker threads: each worker busy and two
// more, described ahead or finished and waiting for an earlier chunk to be
// consumed.  Each chunk in flight holds its output and its described text,
// so the window bounds what a run holds; two spare places keep the workers
// busy while the calling thread, which shares the cores with them, writes.
size_t default_window(size_t workers);

// What a run allocated for its chunks, for the tests and benchmarks that
// account for the write's memory: it depends on the chunk size and the
// window, not on the row count.
struct ChunkRunMemory {
  size_t window = 0;
  size_t workers = 0;              // 0: the caller encoded every chunk
  size_t output_allocations = 0;   // compressed outputs allocated from empty
  size_t outputs_kept_before = 0;  // outputs taken over from an earlier run
  size_t output_bytes = 0;         // their capacity when the run ended
  size_t compressors_made = 0;
  size_t block_bytes = 0;          // the text blocks' capacity
  size_t described_text_bytes = 0; // the fed text slots (pieces and copies)
};

struct ChunkRunSettings {
  size_t threads = 1;  // tasks running at once (resolve_thread_count)
  // Chunks described, running or finished but not yet consumed, at most;
  // 0: default_window.
  size_t window = 0;
  InterruptPoll interrupt;
  // Filled in when the run ends, however it ends, when not null.
  ChunkRunMemory* memory = nullptr;
};

// Receives each chunk's result on the calling thread, in chunk order; an
// error stops the run and is returned by run_chunks_in_order.  The consumer
// may move the result's buffers out and keep them; what it leaves in place
// is reused for a later chunk once it returns.
using ChunkConsumer = std::function<std::optional<WriteError>(ChunkResult&&)>;

// Runs encode_chunk for every chunk of `job` on the process pool, at most
// `threads` at a time and at most `window` ahead of the consumer, which gets
// each result as soon as it and all before it are done.  The calling thread
// only describes the chunks' fed text (job.text_feed), hands out tasks,
// consumes and polls for an interrupt; it runs a task itself only when no
// worker thread can be started at all.  Returns the
// consumer's first error, or a Cancelled error when the interrupt poll said
// so; a task's fault (the first in chunk order) is rethrown.  On every way
// out the remaining tasks are told to stop and waited for, so nothing refers
// to the job afterwards.
std::optional<WriteError> run_chunks_in_order(const ChunkJob& job,
                                              const ChunkRunSettings& settings,
                                              const ChunkConsumer& consume);

}  // namespace tabweave

#endif
