// Speed of the per-cell path: whole rows of a mixed 11-column table, and the
// double text alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/byte_buffer.h"
#include "common/column.h"
#include "xml/cell_encoding.h"
#include "xml/number_text.h"
#include "xml/text_escape.h"

namespace {

using tabweave::ByteBuffer;
using tabweave::Column;
using tabweave::MISSING_INT32;
using tabweave::TextCells;

constexpr size_t ROWS = 20000;

// Storage the borrowed columns point into, plus the columns themselves.
struct MixedTable {
  // The columns keep pointers into these vectors, so once the constructor has taken them the
  // vectors must not grow, and a copied table would still point at the original's storage.
  std::vector<int32_t> flags, counts, ids;
  std::vector<double> measures, prices, days, ratios;
  std::vector<Column> columns;

  // The fixed seed gives the same table on every run. Some draws happen only in one branch of a
  // condition, so changing a single column's rule shifts the random values of everything generated
  // after it.
  MixedTable() {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    const char* const levels[] = {"north", "south", "east", "west"};
    const char* const notes[] = {"fish & chips", " leading space", "a<b", "plain note",
                                 "caf\xc3\xa9 \"quoted\"", "trailing "};
    TextCells names, regions, remarks;
    for (size_t r = 0; r < ROWS; ++r) {
      // One draw decides the special cells of several columns, so they fall in the same row: u =
      // 0.02 gives a missing flag, a NaN ratio and a missing region, u = 0.035 swaps the NaN for
      // infinity, and u = 0.97 makes just the count missing.
      const double u = unit(rng);
      flags.push_back(u < 0.05 ? MISSING_INT32 : static_cast<int32_t>(rng() & 1));
      // The remainder is cast before the subtraction so that the result can go negative; the range
      // is -1000000 to 1000000.
      counts.push_back(u > 0.95 ? MISSING_INT32 : static_cast<int32_t>(rng() % 2000001) - 1000000);
      ids.push_back(static_cast<int32_t>(r + 1));
      measures.push_back(unit(rng) * 1000.0);
      // Rounding in hundredths leaves short decimals: a draw of 0.123456 becomes 12345.6, then
      // 12346, then 123.46.
      prices.push_back(std::round(unit(rng) * 100000.0) / 100.0);
      days.push_back(static_cast<double>(19000 + rng() % 2000));
      ratios.push_back(u < 0.03   ? std::numeric_limits<double>::quiet_NaN()
                       : u < 0.04 ? std::numeric_limits<double>::infinity()
                                  : unit(rng) * 1e-3);
      names.push(words[rng() % 6]);
      if (u < 0.05) {
        regions.push_missing();
      } else {
        regions.push(levels[rng() % 4]);
      }
      remarks.push(notes[rng() % 6]);
    }
    // Pointers are taken only after the fill loop, because push_back may move a vector's storage.
    columns.push_back(Column::logical(flags.data(), ROWS));
    columns.push_back(Column::integer(counts.data(), ROWS));
    columns.push_back(Column::integer(ids.data(), ROWS));
    columns.push_back(Column::real(measures.data(), ROWS));
    columns.push_back(Column::real(prices.data(), ROWS));
    columns.push_back(Column::real(days.data(), ROWS));
    columns.push_back(Column::real(ratios.data(), ROWS));
    columns.push_back(Column::of_text(std::move(names)));
    columns.push_back(Column::of_text(std::move(regions)));
    columns.push_back(Column::of_text(std::move(remarks)));
    columns.push_back(Column::unsupported(ROWS));
  }
};

void BM_WriteRowMixed11(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static table is built only once.
  static const MixedTable table;
  ByteBuffer out(8 << 20);
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    for (size_t r = 0; r < ROWS; ++r) {
      // Data row 0 goes to sheet row 2, which leaves row 1 for a header.
      tabweave::write_row(out, r, static_cast<uint32_t>(r + 2), table.columns);
    }
    benchmark::DoNotOptimize(out.data());
    // The byte total runs over all iterations, as SetBytesProcessed expects a total and not a
    // per-pass figure.
    bytes += out.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ROWS));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The 11 must match the number of columns pushed by the table's constructor, the unsupported one
  // included.
  state.counters["cells/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * ROWS * 11), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteRowMixed11);

std::vector<double> doubles_of(int kind) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values(4096);
  for (double& v : values) {
    switch (kind) {
      case 0: v = unit(rng) * 1000.0; break;                        // 16-17 digits
      case 1: v = std::round(unit(rng) * 100000.0) / 100.0; break;  // prices
      default: v = static_cast<double>(rng() % 100000); break;      // integral
    }
  }
  return values;
}

void BM_WriteF64Text(benchmark::State& state) {
  const std::vector<double> values = doubles_of(static_cast<int>(state.range(0)));
  ByteBuffer out(1 << 20);
  for (auto _ : state) {
    out.clear();
    for (double v : values) tabweave::write_f64_text(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_WriteF64Text)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"kind"});

void BM_EscapeText(benchmark::State& state) {
  const std::string plain = "an ordinary cell text of moderate length, nothing to replace";
  const std::string busy = "fish & chips <b>\"quoted\"</b> it's";
  // Identifiers and file names: underscores, some followed by an x.
  const std::string underscored = "order_id_2024_x_ref some_file_xa1.csv max_x_value_7";
  // Any argument other than 0 or 1 selects the underscored text.
  const std::string& text = state.range(0) == 0 ? plain : state.range(0) == 1 ? busy : underscored;
  ByteBuffer out(1 << 20);
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < 1000; ++i) tabweave::escape_text_into(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts input bytes, not the longer escaped output, unlike the row benchmark, which
  // counts what it wrote.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 1000 * text.size()));
}
BENCHMARK(BM_EscapeText)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"kind"});

}  // namespace

BENCHMARK_MAIN();
