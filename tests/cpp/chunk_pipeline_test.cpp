/*
 * Splits sheet text into chunks of rows, compresses them on pool workers and checks that the
 * result inflates to the same text a single pass would give. Most tests build a MixedTable and a
 * head, turn them into a ChunkJob with job_for, and run it through run_chunks followed by
 * join_chunks, or through run_chunks_in_order with a consumer callback. Expected text comes from
 * reference helpers, so chunk boundaries must leave no mark in it. Compressor factories, counters
 * and output buffers kept between runs are shared by the whole process, so tests that depend on
 * them reset them first.
 */
#include "pipeline/chunk_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/internal_fault.h"
#include "in_memory_write.h"
#include "pipeline/kept_outputs.h"
#include "pipeline/thread_pool.h"
#include "platform/threads.h"
#include "workbook/sheet_framing.h"
#include "workbook_test_support.h"
#include "zip/crc32.h"

namespace tabweave {
namespace {

using testing_support::CompressorFactoryGuard;
using testing_support::inflate_raw;
using testing_support::MixedTable;
using testing_support::reference_crc;
using testing_support::reference_rows;
using testing_support::reference_sheet_tail;

// Pieces are appended in vector order with nothing between them, so the result is one raw stream
// only when the vector holds the chunks in sheet order.
std::string concatenated(const std::vector<ByteBuffer>& pieces) {
  std::string out;
  for (const ByteBuffer& piece : pieces) out += piece.view();
  return out;
}

struct PlanCase {
  uint64_t rows;
  // Upper bound on the text of all rows together, not of one row; the plan derives the per-row
  // share from it.
  uint64_t bound;
  uint64_t rows_per_chunk;
  uint64_t chunk_count;
};

// Rows per chunk is the target divided by the bound of one row, rounded down, then held between 1
// and the row count. Ten rows bounded by 1000 need 100 each, far more than ten would fit, so one
// chunk takes all ten. Five rows of 10 targets each still get one row per chunk, and a bound of 0
// puts every row into a single chunk.
TEST(ChunkPlan, RowsFollowTheTextBoundNotTheThreads) {
  const uint64_t target = CHUNK_BOUND_TARGET;
  const PlanCase cases[] = {
      {1, 100, 1, 1},
      {10, 1000, 10, 1},
      {1000000, 1000000 * 1000, target / 1000, 477},
      {1000000, 1000000 * 999, target / 999, 477},
      {5, 5 * target, 1, 5},
      {5, 50 * target, 1, 5},
      {7, 0, 7, 1},
      {1048575, 1048575 * 64, target / 64, 32},
  };
  for (const PlanCase& c : cases) {
    const ChunkPlan plan = plan_chunks(c.rows, c.bound);
    EXPECT_EQ(plan.rows_per_chunk, c.rows_per_chunk) << c.rows << " rows, bound " << c.bound;
    EXPECT_EQ(plan.chunk_count, c.chunk_count) << c.rows << " rows, bound " << c.bound;
  }
  // Together the two chunk_count checks pin it to rows / rows_per_chunk rounded up: without the
  // last chunk some rows are left over, so it is never empty, and with it every row is covered.
  for (uint64_t rows = 1; rows <= 300; ++rows) {
    for (uint64_t per_row : {uint64_t{1}, uint64_t{1000}, target / 7, target * 3}) {
      const ChunkPlan plan = plan_chunks(rows, rows * per_row);
      ASSERT_GE(plan.rows_per_chunk, 1u);
      ASSERT_LT((plan.chunk_count - 1) * plan.rows_per_chunk, rows) << rows << "/" << per_row;
      ASSERT_GE(plan.chunk_count * plan.rows_per_chunk, rows) << rows << "/" << per_row;
    }
  }
}

// Zero and a request beyond the machine give the same count: the processors available, cut to
// MAX_POOL_THREADS. A request of 1 is kept as it is.
TEST(ThreadCount, ZeroMeansEveryProcessorAndNothingExceedsThem) {
  const size_t available = std::min<size_t>(platform::available_processors(), MAX_POOL_THREADS);
  ASSERT_GE(available, 1u);
  EXPECT_EQ(resolve_thread_count(0), available);
  EXPECT_EQ(resolve_thread_count(1), 1u);
  EXPECT_EQ(resolve_thread_count(UINT32_MAX), available);
}

TEST(ThreadPool, RefusedThreadsMeanNoWorkersNotAFailure) {
  // A stack no system grants: no worker starts, and nothing can be queued.
  ThreadPool impossible(SIZE_MAX / 2);
  // ensure_workers returns how many workers there are, so a refused start shows as 0 rather than
  // as an exception. Submitting with no worker throws, since a queued task would never run.
  EXPECT_EQ(impossible.ensure_workers(4), 0u);
  EXPECT_THROW(impossible.submit(PoolTask{}), InternalFault);
}

// The sheet text of `table` after `head`, rows numbered below a header.
std::string sheet_text(const MixedTable& table, std::string_view head) {
  return std::string(head) + reference_rows(table.columns, 0, table.rows(), 1) +
         reference_sheet_tail();
}

// Chunks of `rows_per_chunk` rows (the last may be shorter).
ChunkJob job_for(const MixedTable& table, std::string_view head, uint64_t rows_per_chunk) {
  // The job points at the table's columns, so the table must outlive each run of the job. Rows per
  // chunk is clamped to 1 through the row count and the chunk count rounded up: 25000 rows at 1792
  // per chunk make 14 chunks, the last one shorter.
  ChunkJob job;
  job.rows_per_chunk = std::max<uint64_t>(1, std::min<uint64_t>(rows_per_chunk, table.rows()));
  job.total_rows = table.rows();
  job.chunk_count = (table.rows() + job.rows_per_chunk - 1) / job.rows_per_chunk;
  job.column_count = table.columns.size();
  job.sheet_head = head;
  job.header_rows = 1;
  job.columns = &table.columns;
  job.level = 5;
  return job;
}

TEST(ChunkPipeline, RunsEveryChunkInOrderAndJoins) {
  for (uint64_t rows : {1u, 2u, 7u, 1000u, 25000u}) {
    MixedTable table(rows);
    ByteBuffer head = build_sheet_head(table.columns.size(), rows, true, table.names);
    const std::string expected = sheet_text(table, head.view());
    // The rows per chunk come to 7, 28, 112 and 1792, so 1000 rows run as 143, 36, 9 and 1 chunks.
    for (uint64_t threads : {1u, 2u, 4u, 16u}) {
      // Chunks of very different sizes, on 1 to 4 workers.
      const ChunkJob job = job_for(table, head.view(), threads * threads * 7);
      // The worker counts asked for are 2, 3, 1 and 1 for threads of 1, 2, 4 and 16.
      std::vector<ChunkResult> pieces = run_chunks(job, threads % 4 + 1);
      ASSERT_EQ(pieces.size(), job.chunk_count);
      // Running sum of the text lengths of the pieces before this one, which is where this piece's
      // text starts in the whole sheet. Each piece must inflate without its neighbours for this
      // check to work.
      uint64_t offset = 0;
      for (size_t i = 0; i < pieces.size(); ++i) {
        // Each slot holds the text of its own index.
        ASSERT_EQ(inflate_raw(pieces[i].compressed.view()).text,
                  expected.substr(offset, pieces[i].xml_len))
            << rows << " rows, " << threads << " threads, chunk " << i;
        offset += pieces[i].xml_len;
      }
      // The addresses are noted before join_chunks takes the vector; afterwards the pieces can no
      // longer be asked for them.
      std::vector<const uint8_t*> storage;
      for (const ChunkResult& piece : pieces) storage.push_back(piece.compressed.data());
      JoinedStream joined = join_chunks(std::move(pieces));
      const auto inflated = inflate_raw(concatenated(joined.pieces));
      EXPECT_EQ(inflated.text, expected) << rows << " rows, " << threads << " threads";
      // Only the joined stream is checked for its end marker; a single piece may stop without one.
      EXPECT_TRUE(inflated.ended);
      EXPECT_EQ(joined.text.uncompressed_length, expected.size());
      EXPECT_EQ(joined.text.crc32, reference_crc(expected));
      // The chunks' buffers are taken over in order, not copied.
      ASSERT_EQ(joined.pieces.size(), storage.size());
      for (size_t i = 0; i < storage.size(); ++i) {
        EXPECT_EQ(joined.pieces[i].data(), storage[i]) << i;
      }
    }
  }
}

TEST(ChunkPipeline, BuffersAndCompressorsAreReusedAndBoundedByTheWindow) {
  MixedTable table(6000);
  ByteBuffer head = build_sheet_head(table.columns.size(), table.rows(), true, table.names);
  const std::string expected = sheet_text(table, head.view());
  struct RunCase {
    size_t threads;
    size_t window;  // 0: the default
    uint64_t rows_per_chunk;
  };
  // With 6000 rows these give 150, 150, 858, 60 and 1 chunks. The 858 chunks in a window of 3 show
  // most clearly that buffers are reused, and the single chunk shows the window shrinking to the
  // chunk count.
  const RunCase cases[] = {{1, 0, 40}, {2, 0, 40}, {2, 3, 7}, {4, 0, 100}, {3, 0, 6000}};
  for (const RunCase& c : cases) {
    ChunkJob job = job_for(table, head.view(), c.rows_per_chunk);
    job.level = 1;  // the default compressor, which restarts
    std::string stream;
    StreamTotals totals;
    ChunkRunMemory memory;
    ChunkRunSettings settings;
    settings.threads = c.threads;
    settings.window = c.window;
    settings.memory = &memory;
    // Reads each piece and leaves its buffer where it is.
    const std::optional<WriteError> error =
        run_chunks_in_order(job, settings, [&](ChunkResult&& piece) {
          stream += piece.compressed.view();
          // The checksum of the whole depends on the order of the pieces, so the totals hold only
          // because chunks reach this callback in sheet order, whichever worker finishes first.
          totals.add(piece);
          return std::optional<WriteError>();
        });
    const std::string label = std::to_string(c.threads) + " threads, window " +
                              std::to_string(c.window) + ", " + std::to_string(job.chunk_count) +
                              " chunks";
    ASSERT_FALSE(error) << label;
    const auto inflated = inflate_raw(stream);
    EXPECT_EQ(inflated.text, expected) << label;
    EXPECT_TRUE(inflated.ended) << label;
    EXPECT_EQ(totals.crc32, reference_crc(expected)) << label;
    // No more outputs than chunks in flight and one compressor per worker,
    // whatever the number of chunks.
    ASSERT_GE(memory.workers, 1u) << label;
    EXPECT_LE(memory.workers, c.threads) << label;
    // The default window is worked out from the workers that really started, which may be fewer
    // than c.threads.
    const uint64_t window = std::min<uint64_t>(
        job.chunk_count, c.window > 0 ? c.window : default_window(memory.workers));
    EXPECT_EQ(memory.window, window) << label;
    // Outputs are allocated, or taken over from the run before.
    const size_t outputs = memory.output_allocations + memory.outputs_kept_before;
    // Earlier runs in this process may have left outputs behind, so neither count alone can be
    // relied on to be nonzero; their sum can.
    EXPECT_GE(outputs, 1u) << label;
    EXPECT_LE(outputs, window) << label;
    EXPECT_GE(memory.compressors_made, 1u) << label;
    EXPECT_LE(memory.compressors_made, memory.workers) << label;
    EXPECT_LE(memory.block_bytes, memory.workers * chunk_block_capacity(job)) << label;
    EXPECT_EQ(memory.described_text_bytes, 0u) << label;
    EXPECT_GT(memory.output_bytes, 0u) << label;
  }
}

// Workers raise this while the consumer polls it from the calling thread, hence atomic.
std::atomic<int> g_chunks_started{0};

// A working compressor that counts the chunks begun (with a factory in
// place, each chunk asks for its own).
std::unique_ptr<Compressor> counted_compressor(uint32_t level) {
  ++g_chunks_started;
  return make_zlib_compressor(level);
}

TEST(ChunkPipeline, WorkersGoOnWhileTheConsumerIsBusy) {
  // While the calling thread writes a chunk, the workers take the chunks
  // already described themselves instead of waiting for it to hand them
  // out: the consumer, held on the first chunk, sees the whole window
  // begun.
  MixedTable table(3000);
  ByteBuffer head = build_sheet_head(table.columns.size(), table.rows(), true, table.names);
  ChunkJob job = job_for(table, head.view(), 100);
  // 3000 rows at 100 each make 30 chunks, so the window of 6 is what limits the chunks begun, not
  // the end of the table.
  ASSERT_GE(job.chunk_count, 20u);
  // Must be cleared before the run, or chunks begun by an earlier one would satisfy the wait below
  // at once.
  g_chunks_started = 0;
  CompressorFactoryGuard guard(counted_compressor);
  ChunkRunMemory memory;
  ChunkRunSettings settings;
  settings.threads = 2;
  settings.window = 6;
  settings.memory = &memory;
  int started_while_held = 0;
  std::string stream;
  ASSERT_FALSE(run_chunks_in_order(job, settings, [&](ChunkResult&& piece) {
    // The stream is empty only on the first call, so just that one is held.
    if (stream.empty()) {
      // The deadline turns workers that stall into a failed count instead of a test that hangs.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (g_chunks_started.load() < 6 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      started_while_held = g_chunks_started.load();
    }
    stream += piece.compressed.view();
    return std::optional<WriteError>();
  }));
  // The number of workers is known only once the run has filled in memory, so the skip comes after
  // it.
  if (memory.workers < 2) GTEST_SKIP() << "fewer than two worker threads could be started";
  // The held chunk is itself one of the six: it keeps its place in the window until the callback
  // returns.
  EXPECT_EQ(started_while_held, 6);
  EXPECT_EQ(inflate_raw(stream).text, sheet_text(table, head.view()));
}

TEST(ChunkPipeline, OutputsTakenByTheConsumerAreReplaced) {
  MixedTable table(3000);
  ByteBuffer head = build_sheet_head(table.columns.size(), table.rows(), true, table.names);
  ChunkJob job = job_for(table, head.view(), 50);
  job.level = 1;
  ChunkRunMemory memory;
  ChunkRunSettings settings;
  settings.threads = 2;
  settings.memory = &memory;
  std::vector<ByteBuffer> kept;
  ASSERT_FALSE(run_chunks_in_order(job, settings, [&](ChunkResult&& piece) {
    // Moving the buffer out means the run cannot use it again, unlike a consumer that only reads
    // the piece.
    kept.push_back(std::move(piece.compressed));
    return std::optional<WriteError>();
  }));
  ASSERT_EQ(kept.size(), job.chunk_count);
  // Every one of the 60 chunks needs an output of its own here, new or left by an earlier run, and
  // none remains with the run at the end, so output_bytes is 0.
  EXPECT_EQ(memory.output_allocations + memory.outputs_kept_before, job.chunk_count);
  EXPECT_EQ(memory.output_bytes, 0u);
  std::string stream;
  for (const ByteBuffer& piece : kept) stream += piece.view();
  EXPECT_EQ(inflate_raw(stream).text, sheet_text(table, head.view()));
}

TEST(ChunkPipeline, TheNextRunReusesTheOutputsOfTheLast) {
  // A run's outputs are kept for the next one, which allocates none of
  // its own when it needs no more at once; the bytes stay the same.
  MixedTable table(6000);
  ByteBuffer head = build_sheet_head(table.columns.size(), table.rows(), true, table.names);
  const std::string expected = sheet_text(table, head.view());
  ChunkJob job = job_for(table, head.view(), 400);
  job.level = 1;
  auto run = [&](ChunkRunMemory& memory) {
    ChunkRunSettings settings;
    settings.threads = 2;
    settings.memory = &memory;
    std::string stream;
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this lambda
    // returns a string.
    EXPECT_FALSE(run_chunks_in_order(job, settings, [&](ChunkResult&& piece) {
      stream += piece.compressed.view();
      return std::optional<WriteError>();
    }));
    return inflate_raw(stream).text;
  };
  // Outputs left by earlier tests would make the first run's counts depend on test order.
  release_kept_outputs();
  ChunkRunMemory first;
  EXPECT_EQ(run(first), expected);
  EXPECT_EQ(first.outputs_kept_before, 0u);
  ASSERT_GE(first.output_allocations, 1u);
  ChunkRunMemory second;
  EXPECT_EQ(run(second), expected);
  EXPECT_EQ(second.outputs_kept_before, first.output_allocations);
  // The second run may allocate a few more if its timing needs more outputs at once than the first
  // did, so the bound is the window and not zero allocations.
  EXPECT_LE(second.output_allocations + second.outputs_kept_before, second.window);
  release_kept_outputs();
  ChunkRunMemory third;
  EXPECT_EQ(run(third), expected);
  EXPECT_EQ(third.outputs_kept_before, 0u);
  EXPECT_GE(third.output_allocations, 1u);
}

TEST(ChunkPipeline, JoinOfOnePieceKeepsIt) {
  ByteBuffer head = build_sheet_head(1, 0, true, {"x"});
  std::vector<ChunkResult> pieces;
  pieces.push_back(compress_single_piece(head.view(), 6));
  // Text, length and checksum are copied out first, since join_chunks takes over the pieces.
  const std::string bytes(pieces[0].compressed.view());
  const uint64_t xml_len = pieces[0].xml_len;
  const uint32_t crc = pieces[0].crc.value;
  JoinedStream joined = join_chunks(std::move(pieces));
  EXPECT_EQ(concatenated(joined.pieces), bytes);
  EXPECT_EQ(joined.pieces.size(), 1u);
  EXPECT_EQ(joined.size, bytes.size());
  EXPECT_EQ(joined.text.uncompressed_length, xml_len);
  EXPECT_EQ(joined.text.crc32, crc);
}

// The compressed bytes and the text need not match: joining works from the stored bytes, checksum
// and length and never inflates. That lets a test pair any bytes with any text, an empty one
// included.
ChunkResult fake_piece(std::string_view compressed, std::string_view text) {
  ChunkResult piece;
  piece.compressed.append(compressed);
  piece.crc = Crc32Hasher::create();
  piece.crc.update(text.data(), text.size());
  piece.xml_len = text.size();
  return piece;
}

TEST(ChunkPipeline, JoinSkipsEmptyPiecesAndSumsLengths) {
  std::vector<ChunkResult> pieces;
  pieces.push_back(fake_piece("AB", "hello "));
  pieces.push_back(fake_piece("", ""));
  pieces.push_back(fake_piece("CDE", "wide "));
  pieces.push_back(fake_piece("F", ""));
  pieces.push_back(fake_piece("", "world"));
  JoinedStream joined = join_chunks(std::move(pieces));
  EXPECT_EQ(concatenated(joined.pieces), "ABCDEF");
  EXPECT_EQ(joined.size, 6u);
  // 6 + 5 + 5 characters: "world" counts although its piece has no compressed bytes, while "F"
  // adds to the size (2 + 3 + 1) and nothing to the text.
  EXPECT_EQ(joined.text.uncompressed_length, 16u);
  EXPECT_EQ(joined.text.crc32, reference_crc("hello wide world"));
}

std::atomic<int> g_created{0};

// Every third compressor fails; the others work normally.
std::unique_ptr<Compressor> some_fail(uint32_t) {
  // fetch_add returns the count before the increment, so the calls numbered 2, 5, 8 and so on from
  // zero fail. The atomic step gives each worker a number of its own, so exactly one of them gets
  // the first failure.
  if (g_created.fetch_add(1) % 3 == 2) return std::make_unique<testing_support::FailingCompressor>();
  return std::make_unique<testing_support::CopyingCompressor>();
}

TEST(ChunkPipeline, TaskFaultReachesTheCaller) {
  MixedTable table(500);
  ByteBuffer head = build_sheet_head(table.columns.size(), 500, true, table.names);
  for (size_t threads : {1, 2, 4}) {
    {
      CompressorFactoryGuard guard(testing_support::make_failing_compressor);
      const ChunkJob job = job_for(table, head.view(), 63);
      EXPECT_THROW(run_chunks(job, threads), InternalFault) << threads;
    }
    {
      // Reset for each thread count, so that the third compressor made is the first to fail every
      // time.
      g_created = 0;
      CompressorFactoryGuard guard(some_fail);
      const ChunkJob job = job_for(table, head.view(), 63);
      try {
        run_chunks(job, threads);
        FAIL() << "expected InternalFault";
      } catch (const InternalFault& fault) {
        // The fault arises in a chunk's task, yet it must arrive on the calling thread with its
        // type and message intact.
        EXPECT_STREQ(fault.what(), "compress failed");
      }
      // The third chunk fails; the run stops the rest early.
      EXPECT_GE(g_created.load(), 3);
      // 500 rows at 63 per chunk make 8 chunks, each asking for at most one compressor, so the
      // count lies between 3 and 8.
      EXPECT_LE(g_created.load(), static_cast<int>(job.chunk_count));
    }
  }
  // A failed run must wait for its tasks before it throws: the job is a local of the block being
  // left, and a task still running would read it after it is gone.
  EXPECT_FALSE(pool_work_in_progress());
}

TEST(ChunkPipeline, SingleChunkFaultReachesTheCaller) {
  MixedTable table(1);
  ByteBuffer head = build_sheet_head(table.columns.size(), 1, true, table.names);
  CompressorFactoryGuard guard(testing_support::make_failing_compressor);
  // One row clamps the 16 rows per chunk to 1 and gives a single chunk, so the fault must get
  // through even when there is nothing to share between the two threads.
  EXPECT_THROW(run_chunks(job_for(table, head.view(), 16), 2), InternalFault);
}

}  // namespace
}  // namespace tabweave
