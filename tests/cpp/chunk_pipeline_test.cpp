#include "writer/chunk_pipeline.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <string>
#include <vector>

#include "writer/crc32.h"
#include "writer/internal_fault.h"
#include "writer/sheet_framing.h"
#include "workbook_test_support.h"

namespace tabweave {
namespace {

using testing_support::CompressorFactoryGuard;
using testing_support::inflate_raw;
using testing_support::MixedTable;
using testing_support::reference_crc;
using testing_support::reference_rows;
using testing_support::reference_sheet_tail;

std::string concatenated(const EntryData& data) {
  std::string out;
  for (const ByteBuffer& piece : data.pieces()) out += piece.view();
  return out;
}

struct PlanCase {
  uint64_t rows;
  uint64_t threads;
  uint64_t rows_per_chunk;
  uint64_t chunk_count;
  uint64_t last_rows;
};

TEST(ChunkPlan, Examples) {
  const PlanCase cases[] = {
      {1, 16, 1, 1, 1},
      {2, 1, 1, 2, 1},
      {5, 1, 3, 2, 2},
      {7, 4, 1, 7, 1},
      {10, 4, 2, 5, 2},
      {100, 3, 17, 6, 15},
      {1000000, 12, 41667, 24, 41659},
      {1048575, 8, 65536, 16, 65535},
  };
  for (const PlanCase& c : cases) {
    const ChunkPlan plan = plan_chunks(c.rows, c.threads);
    EXPECT_EQ(plan.rows_per_chunk, c.rows_per_chunk) << c.rows << " rows, " << c.threads;
    EXPECT_EQ(plan.chunk_count, c.chunk_count) << c.rows << " rows, " << c.threads;
    EXPECT_EQ(c.rows - (plan.chunk_count - 1) * plan.rows_per_chunk, c.last_rows) << c.rows;
  }
}

TEST(ChunkPlan, NoThreadsMeansOneSplit) {
  const ChunkPlan plan = plan_chunks(9, 0);
  EXPECT_EQ(plan.rows_per_chunk, 9u);
  EXPECT_EQ(plan.chunk_count, 1u);
}

TEST(ChunkPlan, EveryChunkHasRowsAndNeverMoreThanTwicePerThread) {
  for (uint64_t threads = 1; threads <= 20; ++threads) {
    for (uint64_t rows = 1; rows <= 300; ++rows) {
      const ChunkPlan plan = plan_chunks(rows, threads);
      ASSERT_LE(plan.chunk_count, 2 * threads);
      ASSERT_GE(plan.rows_per_chunk, 1u);
      // The last chunk starts before the end and the chunks cover every row.
      ASSERT_LT((plan.chunk_count - 1) * plan.rows_per_chunk, rows) << rows << "/" << threads;
      ASSERT_GE(plan.chunk_count * plan.rows_per_chunk, rows) << rows << "/" << threads;
    }
  }
}

TEST(ChunkPipeline, ThreadCountIsOpenMpMaximum) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(3);
  EXPECT_EQ(pool_thread_count(), 3u);
  omp_set_num_threads(1);
  EXPECT_EQ(pool_thread_count(), 1u);
  omp_set_num_threads(saved);
}

// The sheet text of `table` after `head`, rows numbered below a header.
std::string sheet_text(const MixedTable& table, std::string_view head) {
  return std::string(head) + reference_rows(table.columns, 0, table.rows(), 1) +
         reference_sheet_tail();
}

ChunkJob job_for(const MixedTable& table, std::string_view head, uint64_t threads) {
  const ChunkPlan plan = plan_chunks(table.rows(), threads);
  ChunkJob job;
  job.rows_per_chunk = plan.rows_per_chunk;
  job.total_rows = table.rows();
  job.chunk_count = plan.chunk_count;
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
    for (uint64_t threads : {1u, 2u, 4u, 16u}) {
      const ChunkJob job = job_for(table, head.view(), threads);
      std::vector<ChunkResult> pieces = run_chunks(job);
      ASSERT_EQ(pieces.size(), job.chunk_count);
      uint64_t offset = 0;
      for (size_t i = 0; i < pieces.size(); ++i) {
        // Each slot holds the text of its own index.
        ASSERT_EQ(inflate_raw(pieces[i].compressed.view()).text,
                  expected.substr(offset, pieces[i].xml_len))
            << rows << " rows, " << threads << " threads, chunk " << i;
        offset += pieces[i].xml_len;
      }
      std::vector<const uint8_t*> storage;
      for (const ChunkResult& piece : pieces) storage.push_back(piece.compressed.data());
      JoinedStream joined = join_chunks(std::move(pieces));
      const auto inflated = inflate_raw(concatenated(joined.bytes));
      EXPECT_EQ(inflated.text, expected) << rows << " rows, " << threads << " threads";
      EXPECT_TRUE(inflated.ended);
      EXPECT_EQ(joined.uncompressed_length, expected.size());
      EXPECT_EQ(joined.crc32, reference_crc(expected));
      // The chunks' buffers are taken over in order, not copied.
      ASSERT_EQ(joined.bytes.pieces().size(), storage.size());
      for (size_t i = 0; i < storage.size(); ++i) {
        EXPECT_EQ(joined.bytes.pieces()[i].data(), storage[i]) << i;
      }
    }
  }
}

TEST(ChunkPipeline, JoinOfOnePieceKeepsIt) {
  ByteBuffer head = build_sheet_head(1, 0, true, {"x"});
  std::vector<ChunkResult> pieces;
  pieces.push_back(compress_single_piece(head.view(), 6));
  const std::string bytes(pieces[0].compressed.view());
  const uint64_t xml_len = pieces[0].xml_len;
  const uint32_t crc = pieces[0].crc.value;
  JoinedStream joined = join_chunks(std::move(pieces));
  EXPECT_EQ(concatenated(joined.bytes), bytes);
  EXPECT_EQ(joined.bytes.pieces().size(), 1u);
  EXPECT_EQ(joined.bytes.size(), bytes.size());
  EXPECT_EQ(joined.uncompressed_length, xml_len);
  EXPECT_EQ(joined.crc32, crc);
}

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
  EXPECT_EQ(concatenated(joined.bytes), "ABCDEF");
  EXPECT_EQ(joined.bytes.size(), 6u);
  EXPECT_EQ(joined.uncompressed_length, 16u);
  EXPECT_EQ(joined.crc32, reference_crc("hello wide world"));
}

std::atomic<int> g_created{0};

// Every third compressor fails; the others work normally.
std::unique_ptr<Compressor> some_fail(uint32_t) {
  if (g_created.fetch_add(1) % 3 == 2) return std::make_unique<testing_support::FailingCompressor>();
  return std::make_unique<testing_support::CopyingCompressor>();
}

TEST(ChunkPipeline, TaskFaultReachesTheCaller) {
  MixedTable table(500);
  ByteBuffer head = build_sheet_head(table.columns.size(), 500, true, table.names);
  const int saved = omp_get_max_threads();
  for (int threads : {1, 2, 4}) {
    omp_set_num_threads(threads);
    {
      CompressorFactoryGuard guard(testing_support::make_failing_compressor);
      const ChunkJob job = job_for(table, head.view(), 8);
      EXPECT_THROW(run_chunks(job), InternalFault) << threads;
    }
    {
      g_created = 0;
      CompressorFactoryGuard guard(some_fail);
      const ChunkJob job = job_for(table, head.view(), 8);
      try {
        run_chunks(job);
        FAIL() << "expected InternalFault";
      } catch (const InternalFault& fault) {
        EXPECT_STREQ(fault.what(), "compress failed");
      }
      // No task was abandoned: every chunk made its compressor.
      EXPECT_EQ(g_created.load(), static_cast<int>(job.chunk_count));
    }
  }
  omp_set_num_threads(saved);
}

TEST(ChunkPipeline, SingleChunkFaultReachesTheCaller) {
  MixedTable table(1);
  ByteBuffer head = build_sheet_head(table.columns.size(), 1, true, table.names);
  CompressorFactoryGuard guard(testing_support::make_failing_compressor);
  EXPECT_THROW(run_chunks(job_for(table, head.view(), 16)), InternalFault);
}

}  // namespace
}  // namespace tabweave
