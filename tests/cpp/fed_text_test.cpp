// Text columns fed chunk by chunk (common/chunk_text.h): the same bytes as
// the same cells held as text cells, whatever the chunks and threads; the
// described storage reused round-robin within the window; a feed that fails
// stops the write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/internal_fault.h"
#include "in_memory_write.h"
#include "workbook_test_support.h"
#include "writer/write_workbook.h"
#include "xml/cell_encoding.h"
#include "xml/utf8_validation.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::inflate_raw;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::reference_rows;
using testing_support::reference_sheet_tail;
using testing_support::text_cells_of;

using Cells = std::vector<std::optional<std::string>>;

// A host's columns: raw bytes, some not UTF-8 (written empty), none for
// missing cells.  Even rows are lent as they are (checked by the encoder),
// odd rows copied in their UTF-8 form, as a host does with text it
// converts; every fourth column is shorter than the sheet.
class VectorFeed final : public TextFeed {
 public:
  explicit VectorFeed(std::vector<Cells> columns) : columns_(std::move(columns)) {}

  size_t column_count() const noexcept override { return columns_.size(); }

  void describe(uint64_t first_row, uint64_t end_row, TextPiece* pieces, size_t stride,
                CopyArena& copies) override {
    if (fail_at_row && *fail_at_row >= first_row && *fail_at_row < end_row) {
      throw std::runtime_error("feed failed");
    }
    calls.push_back({first_row, end_row});
    storage.insert(pieces);
    for (size_t t = 0; t < columns_.size(); ++t) {
      for (uint64_t r = first_row; r < end_row; ++r) {
        TextPiece& piece = pieces[t * stride + (r - first_row)];
        piece = TextPiece{};
        if (r >= columns_[t].size() || !columns_[t][r]) continue;
        const std::string& bytes = *columns_[t][r];
        if (r % 2 == 0) {
          piece = TextPiece{bytes.data(), static_cast<uint32_t>(bytes.size()), TextForm::Unchecked};
        } else {
          const std::string_view utf8 = is_utf8(bytes.data(), bytes.size())
                                            ? copies.copy(bytes)
                                            : std::string_view();
          piece = TextPiece{utf8.data(), static_cast<uint32_t>(utf8.size()), TextForm::Utf8};
        }
      }
    }
    arena_bytes = std::max(arena_bytes, copies.capacity());
  }

  // What a host reports of a column before its cells.
  TextSummary summary(size_t t) const {
    TextSummary s;
    for (const auto& cell : columns_[t]) {
      if (!cell) {
        s.any_missing = true;
      } else if (is_utf8(cell->data(), cell->size())) {
        s.total_bytes += cell->size();
      }
    }
    return s;
  }

  // The same cells as text cells: not UTF-8 is an empty text.
  Column as_text_column(size_t t) const {
    Cells cells = columns_[t];
    for (auto& cell : cells) {
      if (cell && !is_utf8(cell->data(), cell->size())) cell = std::string();
    }
    return Column::of_text(text_cells_of(cells));
  }

  std::optional<uint64_t> fail_at_row;
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  std::set<const TextPiece*> storage;
  size_t arena_bytes = 0;

 private:
  std::vector<Cells> columns_;
};

// Texts that escape, need space preservation, repeat (the same string in
// many cells), are empty, not UTF-8 (a lone continuation byte, an overlong
// form, a surrogate, latin1 bytes), long (past the short-text path) or
// missing.
std::vector<Cells> host_columns(size_t rows) {
  const std::string shared = "shared & <same> \"cell\"";
  const std::string long_text = std::string(5000, 'x') + "<&>" + std::string(300, ' ');
  const std::vector<std::string> invalid = {"\x80", "caf\xe9", "\xc0\xaf", "\xed\xa0\x80"};
  std::vector<Cells> columns(5);
  for (size_t i = 0; i < rows; ++i) {
    columns[0].push_back(i % 7 == 3 ? std::nullopt : std::optional<std::string>(shared));
    columns[1].push_back(i % 5 == 0   ? std::optional<std::string>(invalid[i % invalid.size()])
                         : i % 5 == 1 ? std::optional<std::string>("\xc3\xbc" + std::to_string(i))
                         : i % 5 == 2 ? std::optional<std::string>("")
                         : i % 5 == 3 ? std::nullopt
                                      : std::optional<std::string>(" pad " + std::to_string(i)));
    columns[2].push_back(i % 97 == 4 ? std::optional<std::string>(long_text)
                                     : std::optional<std::string>("_x0041_\r\n" + std::to_string(i)));
    if (i < rows / 2) columns[3].push_back(std::optional<std::string>("half " + std::to_string(i)));
    columns[4].push_back(std::optional<std::string>(std::to_string(i * 7919)));
  }
  return columns;
}

struct Tables {
  std::vector<std::string> names{"shared", "mixed", "long", "half", "digits", "n"};
  std::vector<int32_t> numbers;
  std::vector<Column> fed;
  std::vector<Column> held;
};

Tables tables_for(const VectorFeed& feed, size_t rows) {
  Tables t;
  for (size_t i = 0; i < rows; ++i) t.numbers.push_back(static_cast<int32_t>(i));
  for (size_t c = 0; c < feed.column_count(); ++c) {
    const Column held = feed.as_text_column(c);
    t.fed.push_back(Column::fed_text(held.count, c, feed.summary(c)));
    t.held.push_back(feed.as_text_column(c));
  }
  t.fed.push_back(Column::integer(t.numbers.data(), static_cast<int64_t>(rows)));
  t.held.push_back(Column::integer(t.numbers.data(), static_cast<int64_t>(rows)));
  return t;
}

ChunkJob job_of(const std::vector<Column>& columns, uint64_t rows, uint64_t rows_per_chunk,
                TextFeed* feed) {
  ChunkJob job;
  job.rows_per_chunk = rows_per_chunk;
  job.total_rows = rows;
  job.chunk_count = (rows + rows_per_chunk - 1) / rows_per_chunk;
  job.column_count = columns.size();
  job.header_rows = 1;
  job.columns = &columns;
  job.text_feed = feed;
  job.level = 1;
  return job;
}

TEST(FedText, SameBytesAsHeldTextCellsForEveryChunkSizeAndThreadCount) {
  const size_t rows = 3000;
  VectorFeed feed(host_columns(rows));
  const Tables t = tables_for(feed, rows);
  // The plan's bound is the same: the summary counts what the cells hold.
  EXPECT_EQ(rows_text_bound(t.fed, rows), rows_text_bound(t.held, rows));
  for (uint64_t per_chunk : {3u, 7u, 250u, 3000u}) {
    const ChunkJob held_job = job_of(t.held, rows, per_chunk, nullptr);
    const ChunkJob fed_job = job_of(t.fed, rows, per_chunk, &feed);
    const std::vector<ChunkResult> expected = run_chunks(held_job, 1);
    for (size_t threads : {1u, 2u, 3u}) {
      for (size_t window : {1u, 2u, 5u}) {
        ChunkRunSettings settings;
        settings.threads = threads;
        settings.window = window;
        size_t i = 0;
        feed.calls.clear();
        feed.storage.clear();
        (void)run_chunks_in_order(fed_job, settings, [&](ChunkResult&& piece) {
          EXPECT_EQ(piece.compressed.view(), expected.at(i).compressed.view())
              << per_chunk << " rows per chunk, " << threads << " threads, window " << window
              << ", chunk " << i;
          EXPECT_EQ(piece.crc.value, expected.at(i).crc.value);
          ++i;
          return std::optional<WriteError>();
        });
        EXPECT_EQ(i, fed_job.chunk_count);
        // Every chunk described once, in order, into at most `window`
        // reused places.
        ASSERT_EQ(feed.calls.size(), fed_job.chunk_count);
        for (size_t c = 0; c < feed.calls.size(); ++c) {
          EXPECT_EQ(feed.calls[c].first, c * per_chunk);
          EXPECT_EQ(feed.calls[c].second, std::min<uint64_t>(rows, (c + 1) * per_chunk));
        }
        EXPECT_LE(feed.storage.size(), std::min<size_t>(window, fed_job.chunk_count));
      }
    }
  }
}

TEST(FedText, CellsReadBackAsTheHostsTextWithInvalidBytesEmpty) {
  const size_t rows = 40;
  VectorFeed feed(host_columns(rows));
  const Tables t = tables_for(feed, rows);
  const std::vector<ChunkResult> pieces = run_chunks(job_of(t.fed, rows, 9, &feed), 2);
  std::string text;
  for (const ChunkResult& piece : pieces) text += inflate_raw(piece.compressed.view()).text;
  EXPECT_EQ(text, reference_rows(t.held, 0, rows, 1) + reference_sheet_tail());
}

TEST(FedText, ArenaStaysAtTheSizeOfOneChunksCopies) {
  const size_t rows = 20000;
  VectorFeed feed(host_columns(rows));
  const Tables t = tables_for(feed, rows);
  (void)run_chunks(job_of(t.fed, rows, 500, &feed), 2);
  // The odd rows of 500 are copied: a few short texts each, and the long
  // text of every 97th row; far below the column's whole text.
  EXPECT_LE(feed.arena_bytes, size_t{256} << 10);
}

TEST(FedText, WholeWorkbookMatchesTheHeldCells) {
  const size_t rows = 5000;
  VectorFeed feed(host_columns(rows));
  Tables t = tables_for(feed, rows);
  TempDir dir;
  std::string files[2];
  for (int fed = 0; fed < 2; ++fed) {
    WorkbookModel model;
    SheetModel sheet;
    sheet.name = "Sheet1";
    sheet.column_names = &t.names;
    sheet.columns = fed ? &t.fed : &t.held;
    sheet.text_feed = fed ? &feed : nullptr;
    sheet.options.selected = true;
    model.sheets.push_back(std::move(sheet));
    WriteOptions options;
    options.threads = 2;
    options.chunk_bound_target = 64 << 10;  // many chunks
    const fs::path path = dir / (fed ? "fed.xlsx" : "held.xlsx");
    ASSERT_FALSE(write_workbook(path.string(), model, 1, options));
    files[fed] = read_file(path);
  }
  EXPECT_EQ(files[0], files[1]);
}

TEST(FedText, AFailingFeedStopsTheRunAndAMissingFeedIsAFault) {
  const size_t rows = 3000;
  VectorFeed feed(host_columns(rows));
  const Tables t = tables_for(feed, rows);
  feed.fail_at_row = 1234;
  for (size_t threads : {1u, 2u}) {
    ChunkRunSettings settings;
    settings.threads = threads;
    size_t consumed = 0;
    EXPECT_THROW((void)run_chunks_in_order(job_of(t.fed, rows, 100, &feed), settings,
                                           [&](ChunkResult&&) {
                                             ++consumed;
                                             return std::optional<WriteError>();
                                           }),
                 std::runtime_error);
    EXPECT_LE(consumed, 12u);
  }
  EXPECT_THROW(encode_chunk(job_of(t.fed, rows, 100, &feed), 0, nullptr), InternalFault);

  std::vector<std::string> names = t.names;
  WorkbookModel model;
  SheetModel sheet;
  sheet.name = "Sheet1";
  sheet.column_names = &names;
  sheet.columns = &t.fed;
  model.sheets.push_back(std::move(sheet));
  TempDir dir;
  EXPECT_THROW((void)write_workbook((dir / "x.xlsx").string(), model, 1), InternalFault);
  EXPECT_FALSE(fs::exists(dir / "x.xlsx"));
}

TEST(CopyArena, CopiesStayPutAndBlocksAreReused) {
  CopyArena arena;
  std::vector<std::string_view> copies;
  for (int i = 0; i < 2000; ++i) copies.push_back(arena.copy(std::string(100, 'a' + i % 26)));
  for (int i = 0; i < 2000; ++i) EXPECT_EQ(copies[i], std::string(100, 'a' + i % 26));
  const size_t held = arena.capacity();
  EXPECT_GE(held, 200000u);
  EXPECT_TRUE(arena.copy("").empty());
  for (int round = 0; round < 3; ++round) {
    arena.reset();
    for (int i = 0; i < 2000; ++i) (void)arena.copy(std::string(100, 'z'));
    EXPECT_EQ(arena.capacity(), held);
  }
  arena.reset();
  // A copy larger than any block gets its own.
  const std::string big(held + 1, 'b');
  EXPECT_EQ(arena.copy(big), big);
}

}  // namespace
}  // namespace tabweave
