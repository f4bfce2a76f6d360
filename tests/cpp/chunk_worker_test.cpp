#include "pipeline/chunk_worker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/internal_fault.h"
#include "workbook/sheet_framing.h"
#include "xml/cell_encoding.h"
#include "workbook_test_support.h"

namespace tabweave {
namespace {

using testing_support::CompressorFactoryGuard;
using testing_support::CopyingStats;
using testing_support::inflate_raw;
using testing_support::MixedTable;
using testing_support::reference_crc;
using testing_support::reference_rows;
using testing_support::text_column;

const std::string SHEET_END = testing_support::reference_sheet_tail();

const std::string SYNC_END("\x00\x00\xFF\xFF", 4);

bool ends_with_sync(const ByteBuffer& bytes) {
  return bytes.size() >= 4 && bytes.view().substr(bytes.size() - 4) == SYNC_END;
}

// The rows [begin, end) of `table`, numbered below `header_rows`.
std::string rows_text(const MixedTable& table, uint64_t begin, uint64_t end,
                      uint64_t header_rows) {
  return reference_rows(table.columns, begin, end, header_rows);
}

ChunkJob make_job(const MixedTable& table, std::string_view head, uint64_t rows,
                  uint64_t rows_per_chunk, uint64_t chunk_count, uint32_t level) {
  ChunkJob job;
  job.rows_per_chunk = rows_per_chunk;
  job.total_rows = rows;
  job.chunk_count = chunk_count;
  job.column_count = table.columns.size();
  job.sheet_head = head;
  job.header_rows = 1;
  job.columns = &table.columns;
  job.level = level;
  return job;
}

TEST(ChunkWorker, SingleChunkHoldsHeadRowsAndTail) {
  MixedTable table(40);
  ByteBuffer head = build_sheet_head(table.columns.size(), 40, true, table.names);
  const std::string expected =
      std::string(head.view()) + rows_text(table, 0, 40, 1) + SHEET_END;
  for (uint32_t level : {1u, 6u, 9u}) {
    ChunkResult result = encode_chunk(make_job(table, head.view(), 40, 40, 1, level), 0);
    const auto inflated = inflate_raw(result.compressed.view());
    EXPECT_EQ(inflated.text, expected) << level;
    EXPECT_TRUE(inflated.ended) << "finish flush ends the stream, level " << level;
    EXPECT_EQ(result.xml_len, expected.size());
    EXPECT_EQ(result.crc.length, result.xml_len);
    EXPECT_EQ(result.crc.value, reference_crc(expected));
  }
}

TEST(ChunkWorker, ThreeChunksConcatenateIntoOneStream) {
  // 10 rows in chunks of 4: the last chunk is shorter (rows 8 and 9).
  MixedTable table(10);
  ByteBuffer head = build_sheet_head(table.columns.size(), 10, true, table.names);
  const ChunkJob job = make_job(table, head.view(), 10, 4, 3, 6);
  std::vector<ChunkResult> pieces;
  for (uint64_t i = 0; i < 3; ++i) pieces.push_back(encode_chunk(job, i));

  EXPECT_TRUE(ends_with_sync(pieces[0].compressed));
  EXPECT_TRUE(ends_with_sync(pieces[1].compressed));

  const std::string texts[3] = {
      std::string(head.view()) + rows_text(table, 0, 4, 1),
      rows_text(table, 4, 8, 1),
      rows_text(table, 8, 10, 1) + SHEET_END,
  };
  std::string joined;
  uint32_t crc = 0;
  std::string prefix_text;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pieces[i].xml_len, texts[i].size()) << i;
    EXPECT_EQ(pieces[i].crc.length, pieces[i].xml_len) << i;
    EXPECT_EQ(pieces[i].crc.value, reference_crc(texts[i])) << i;
    crc = i == 0 ? pieces[i].crc.value
                 : crc32_combine(crc, pieces[i].crc.value, pieces[i].crc.length);
    joined += std::string(pieces[i].compressed.view());
    prefix_text += texts[i];
    // Each sync flush delivers everything so far: the prefix inflates whole.
    const auto inflated = inflate_raw(joined);
    EXPECT_EQ(inflated.text, prefix_text) << i;
    EXPECT_EQ(inflated.ended, i == 2) << i;
  }
  const std::string whole = inflate_raw(joined).text;
  EXPECT_EQ(whole, std::string(head.view()) + rows_text(table, 0, 10, 1) + SHEET_END);
  EXPECT_EQ(crc, reference_crc(whole));
  EXPECT_NE(whole.find("<row r=\"11\">"), std::string::npos);
  EXPECT_EQ(whole.find("<row r=\"12\">"), std::string::npos);
}

TEST(ChunkWorker, RowNumbersWithoutHeader) {
  MixedTable table(3);
  ByteBuffer head = build_sheet_head(table.columns.size(), 3, false, {});
  ChunkJob job = make_job(table, head.view(), 3, 1, 3, 1);
  job.header_rows = 0;
  ChunkResult middle = encode_chunk(job, 1);
  EXPECT_EQ(inflate_raw(middle.compressed.view()).text, rows_text(table, 1, 2, 0));
  EXPECT_EQ(inflate_raw(middle.compressed.view()).text.rfind("<row r=\"2\">", 0), 0u);
}

std::string random_text(std::mt19937& rng, size_t n) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uniform_int_distribution<int> pick(0, 63);
  std::string s(n, ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// A job over plain columns with a header row, cut into `chunk_count` chunks.
ChunkJob columns_job(const std::vector<Column>& columns, std::string_view head, uint64_t rows,
                     uint64_t rows_per_chunk, uint64_t chunk_count) {
  ChunkJob job;
  job.rows_per_chunk = rows_per_chunk;
  job.total_rows = rows;
  job.chunk_count = chunk_count;
  job.column_count = columns.size();
  job.sheet_head = head;
  job.header_rows = 1;
  job.columns = &columns;
  return job;
}

TEST(ChunkWorker, IncompressibleChunkGrowsItsOutput) {
  std::mt19937 rng(12345);
  std::vector<std::string> cells;
  for (int i = 0; i < 300; ++i) cells.push_back(random_text(rng, 3000));
  std::vector<Column> columns;
  columns.push_back(text_column(cells));
  ByteBuffer head = build_sheet_head(1, 300, true, {"noise"});

  ChunkJob job = columns_job(columns, head.view(), 300, 100, 3);
  for (uint32_t level : {1u, 9u}) {
    job.level = level;
    std::string joined;
    std::string expected;
    for (uint64_t i = 0; i < 3; ++i) {
      ChunkResult piece = encode_chunk(job, i);
      // 64 symbols carry 6 bits a byte: far more than a quarter of the text.
      EXPECT_GT(piece.compressed.size(), piece.xml_len / 2) << level;
      if (i < 2) {
        EXPECT_TRUE(ends_with_sync(piece.compressed)) << level;
      }
      joined += std::string(piece.compressed.view());
    }
    expected = std::string(head.view()) + reference_rows(columns, 0, 300, 1) + SHEET_END;
    const auto inflated = inflate_raw(joined);
    EXPECT_EQ(inflated.text, expected) << level;
    EXPECT_TRUE(inflated.ended);
  }
}

TEST(ChunkWorker, OutputSizedByTheRowsBoundNeverGrows) {
  // Sized by the bound of the rows' text, a chunk's output holds all it
  // gets without growing, even where the text does not compress; the bytes
  // are those of an output sized by the estimate (and grown).
  std::mt19937 rng(4242);
  std::vector<std::string> noise;
  for (int i = 0; i < 900; ++i) noise.push_back(random_text(rng, 1 + i * 7 % 4000));
  std::vector<Column> noisy;
  noisy.push_back(text_column(noise));
  MixedTable mixed(9000);
  struct Case {
    const char* name;
    const std::vector<Column>* columns;
    uint64_t rows;
    uint64_t rows_per_chunk;
  };
  const Case cases[] = {{"noise", &noisy, 900, 250}, {"mixed", &mixed.columns, 9000, 2000}};
  for (const Case& c : cases) {
    ByteBuffer head = build_sheet_head(c.columns->size(), c.rows, true,
                                       std::vector<std::string>(c.columns->size(), "x"));
    const uint64_t chunks = (c.rows + c.rows_per_chunk - 1) / c.rows_per_chunk;
    ChunkJob estimated = columns_job(*c.columns, head.view(), c.rows, c.rows_per_chunk, chunks);
    estimated.level = 1;
    ChunkJob bounded = estimated;
    bounded.rows_bound = rows_text_bound(*c.columns, c.rows);
    ASSERT_GT(bounded.rows_bound, 0u);
    for (uint64_t index = 0; index < chunks; ++index) {
      const ChunkResult expected = encode_chunk(estimated, index);
      const ChunkResult piece = encode_chunk(bounded, index);
      EXPECT_EQ(piece.compressed.view(), expected.compressed.view()) << c.name << " " << index;
      EXPECT_EQ(piece.compressed.capacity(), chunk_output_reserve(bounded))
          << c.name << " chunk " << index;
    }
  }
}

TEST(ChunkWorker, OutputsOfAnyCapacityGiveTheSameBytes) {
  // An output buffer is reused from chunk to chunk, so the room it has left
  // when a chunk starts, and when the chunk outgrows it, depends on the
  // chunks it served before.  ISA-L writes other bytes when offered other
  // room; the file's bytes must not follow the buffer's history.  Random
  // doubles (as runif() gives) outgrow the first capacity, and the
  // capacities leave odd room.
  std::mt19937_64 rng(777);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> x(20000);
  std::vector<double> y(20000);
  for (double& v : x) v = uniform(rng);
  for (double& v : y) v = uniform(rng);
  std::vector<Column> columns;
  columns.push_back(Column::real(x.data(), static_cast<int64_t>(x.size())));
  columns.push_back(Column::real(y.data(), static_cast<int64_t>(y.size())));
  ByteBuffer head = build_sheet_head(2, 20000, true, {"x", "y"});
  ChunkJob job = columns_job(columns, head.view(), 20000, 10000, 2);
  for (uint32_t level : {1u, 2u, 6u}) {
    job.level = level;
    for (uint64_t index : {uint64_t{0}, uint64_t{1}}) {
      const ChunkResult fresh = encode_chunk(job, index);
      // Capacities in steps that are not a multiple of anything the
      // compressor works in, so that some leave it little room mid-chunk.
      for (size_t capacity = 4096; capacity < 700000; capacity += 4999) {
        ChunkScratch scratch;
        ChunkResult reused;
        reused.compressed.reserve(capacity);
        encode_chunk_into(job, index, nullptr, scratch, reused);
        EXPECT_EQ(reused.compressed.view(), fresh.compressed.view())
            << "level " << level << ", chunk " << index << ", capacity " << capacity;
      }
    }
    // As in a run: one output carried through the chunks in turn.
    ChunkScratch scratch;
    ChunkResult carried;
    for (uint64_t index : {uint64_t{1}, uint64_t{0}, uint64_t{1}, uint64_t{0}}) {
      encode_chunk_into(job, index, nullptr, scratch, carried);
      EXPECT_EQ(carried.compressed.view(), encode_chunk(job, index).compressed.view())
          << "level " << level << ", chunk " << index << " after others";
    }
  }
}

TEST(ChunkWorker, LoopCollectsBytesHeldBackAfterAFullOutput) {
  // The stand-in compressor fills every offered space completely while it has
  // bytes pending, so the loop must keep calling until a call leaves room.
  CompressorFactoryGuard guard(testing_support::make_copying_compressor);
  MixedTable table(400);
  ByteBuffer head = build_sheet_head(table.columns.size(), 400, true, table.names);
  const ChunkJob job = make_job(table, head.view(), 400, 200, 2, 3);
  const std::string text = std::string(head.view()) + rows_text(table, 0, 200, 1);
  for (FlushMode flush : {FlushMode::Sync, FlushMode::Finish}) {
    // Room far below the text: many calls fill it and must be followed.
    std::unique_ptr<Compressor> compressor = make_compressor(3);
    ByteBuffer out;
    CopyingStats::reset();
    compress_into(*compressor, reinterpret_cast<const uint8_t*>(text.data()), text.size(), flush,
                  4096, out, "compress failed");
    const std::string ending = flush == FlushMode::Sync ? SYNC_END : std::string("END!");
    EXPECT_EQ(out.view(), text + ending);
    EXPECT_EQ(CopyingStats::min_offered.load(), 4096u);
    EXPECT_GE(CopyingStats::full_calls.load(), text.size() / 4096);
  }
  // Through the worker: the same bytes, whatever room it offers.
  ChunkResult first = encode_chunk(job, 0);
  EXPECT_EQ(first.compressed.view(), text + SYNC_END);
  ChunkResult last = encode_chunk(job, 1);
  EXPECT_EQ(last.compressed.view(), rows_text(table, 200, 400, 1) + SHEET_END + "END!");
}

TEST(ChunkWorker, TextBlocksFeedOneStreamPerChunk) {
  // Blocks far smaller than a chunk: every chunk is fed in many pieces
  // without a flush between them, and only its end carries the sync or
  // finish flush.  The copying stand-in shows the exact bytes handed over.
  CompressorFactoryGuard guard(testing_support::make_copying_compressor);
  MixedTable table(300);
  ByteBuffer head = build_sheet_head(table.columns.size(), 300, true, table.names);
  for (size_t block : {size_t{1}, size_t{100}, size_t{1000}, size_t{4096}}) {
    ChunkJob job = make_job(table, head.view(), 300, 120, 3, 1);
    job.text_block = block;
    CopyingStats::reset();
    ChunkResult first = encode_chunk(job, 0);
    const std::string first_text = std::string(head.view()) + rows_text(table, 0, 120, 1);
    EXPECT_EQ(first.compressed.view(), first_text + SYNC_END) << block;
    EXPECT_GT(CopyingStats::calls.load(), first_text.size() / (block + 2048)) << block;
    EXPECT_GE(CopyingStats::min_offered.load(), 4096u) << block;
    EXPECT_EQ(first.xml_len, first_text.size()) << block;
    EXPECT_EQ(first.crc.value, reference_crc(first_text)) << block;
    ChunkResult middle = encode_chunk(job, 1);
    EXPECT_EQ(middle.compressed.view(), rows_text(table, 120, 240, 1) + SYNC_END) << block;
    ChunkResult last = encode_chunk(job, 2);
    const std::string last_text = rows_text(table, 240, 300, 1) + SHEET_END;
    EXPECT_EQ(last.compressed.view(), last_text + "END!") << block;
    EXPECT_EQ(last.crc.length, last_text.size()) << block;
    EXPECT_EQ(last.crc.value, reference_crc(last_text)) << block;
  }
}

TEST(ChunkWorker, TextBlocksInflateToTheSameSheetAtEveryLevel) {
  // The real compressors, fed block by block: the pieces still end on a
  // sync flush, concatenate into one stream and inflate to the sheet.
  MixedTable table(2000);
  ByteBuffer head = build_sheet_head(table.columns.size(), 2000, true, table.names);
  const std::string expected =
      std::string(head.view()) + rows_text(table, 0, 2000, 1) + SHEET_END;
  for (uint32_t level : {1u, 2u, 3u, 6u, 9u}) {
    for (size_t block : {size_t{1}, size_t{777}, size_t{8192}, CHUNK_TEXT_BLOCK}) {
      ChunkJob job = make_job(table, head.view(), 2000, 700, 3, level);
      job.text_block = block;
      std::string joined;
      uint64_t length = 0;
      uint32_t crc = 0;
      for (uint64_t i = 0; i < 3; ++i) {
        ChunkResult piece = encode_chunk(job, i);
        if (i < 2) {
          EXPECT_TRUE(ends_with_sync(piece.compressed)) << level << "/" << block;
        }
        EXPECT_EQ(piece.xml_len, piece.crc.length);
        crc = i == 0 ? piece.crc.value : crc32_combine(crc, piece.crc.value, piece.crc.length);
        length += piece.xml_len;
        joined += std::string(piece.compressed.view());
      }
      const auto inflated = inflate_raw(joined);
      EXPECT_EQ(inflated.text, expected) << level << "/" << block;
      EXPECT_TRUE(inflated.ended) << level << "/" << block;
      EXPECT_EQ(length, expected.size());
      EXPECT_EQ(crc, reference_crc(expected)) << level << "/" << block;
    }
  }
}

TEST(ChunkWorker, ReusedScratchAndOutputGiveTheBytesOfFreshOnes) {
  // One compressor, text block and output carried from chunk to chunk in an
  // order that makes them shrink and grow (a long chunk after short ones,
  // the last one in the middle), against a fresh set for every chunk.
  MixedTable table(3000);
  ByteBuffer head = build_sheet_head(table.columns.size(), 3000, true, table.names);
  const uint64_t order[] = {1, 0, 5, 2, 5, 4, 3, 0};
  for (uint32_t level : {1u, 3u, 6u}) {
    for (size_t block : {size_t{777}, CHUNK_TEXT_BLOCK}) {
      ChunkJob job = make_job(table, head.view(), 3000, 550, 6, level);
      job.text_block = block;
      ChunkScratch scratch;
      ChunkResult reused;
      for (uint64_t index : order) {
        encode_chunk_into(job, index, nullptr, scratch, reused);
        const ChunkResult fresh = encode_chunk(job, index);
        EXPECT_EQ(reused.compressed.view(), fresh.compressed.view())
            << "level " << level << ", block " << block << ", chunk " << index;
        EXPECT_EQ(reused.xml_len, fresh.xml_len);
        EXPECT_EQ(reused.crc.value, fresh.crc.value);
      }
      EXPECT_EQ(scratch.compressors_made, 1u) << "level " << level;
    }
  }
}

TEST(ChunkWorker, CompressorErrorIsInternalFault) {
  CompressorFactoryGuard guard(testing_support::make_failing_compressor);
  MixedTable table(4);
  ByteBuffer head = build_sheet_head(table.columns.size(), 4, true, table.names);
  const ChunkJob job = make_job(table, head.view(), 4, 2, 2, 6);
  for (uint64_t index : {0u, 1u}) {
    try {
      encode_chunk(job, index);
      FAIL() << "expected InternalFault";
    } catch (const InternalFault& fault) {
      EXPECT_STREQ(fault.what(), "compress failed");
    }
  }
}

}  // namespace
}  // namespace tabweave
