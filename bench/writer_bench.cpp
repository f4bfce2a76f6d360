// Whole-workbook write of a large mixed table, from C++ straight to a file.
//
//   build/<dir>/writer_bench [--benchmark_filter=...]
//
// Reports rows/s, worksheet XML bytes/s and the compressed worksheet size for
// levels 1, 6 and 9 (median of the repetitions), with the CPU seconds
// of all threads per write.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "writer/write_workbook.h"
#include "xml/column.h"

namespace {

using tabweave::Column;
using tabweave::TextCells;

constexpr size_t ROWS = 1000000;

// 4 double, 3 integer, 2 text, 1 logical and 1 factor-like text column, with
// about 5% missing values in each.
struct Table {
  std::vector<std::vector<double>> doubles;
  std::vector<std::vector<int32_t>> integers;
  std::vector<int32_t> logicals;
  std::vector<Column> columns;
  std::vector<std::string> names;

  Table() {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto missing = [&] { return unit(rng) < 0.05; };
    const double nan = std::numeric_limits<double>::quiet_NaN();

    doubles.resize(4, std::vector<double>(ROWS));
    for (size_t i = 0; i < ROWS; ++i) {
      doubles[0][i] = missing() ? nan : unit(rng) * 1000.0;                 // full precision
      doubles[1][i] = missing() ? nan : std::round(unit(rng) * 1e4) / 100;  // prices
      doubles[2][i] = missing() ? nan : (unit(rng) - 0.5) * 1e-3;
      doubles[3][i] = missing() ? nan : std::floor(unit(rng) * 20000) + 18000;  // dates
    }
    integers.resize(3, std::vector<int32_t>(ROWS));
    for (size_t i = 0; i < ROWS; ++i) {
      integers[0][i] = static_cast<int32_t>(i + 1);
      integers[1][i] = missing() ? tabweave::MISSING_INT32 : static_cast<int32_t>(rng() % 100);
      integers[2][i] = missing() ? tabweave::MISSING_INT32
                                 : static_cast<int32_t>(rng() % 2000000000) - 1000000000;
    }
    logicals.resize(ROWS);
    for (size_t i = 0; i < ROWS; ++i) {
      logicals[i] = missing() ? tabweave::MISSING_INT32 : static_cast<int32_t>(rng() & 1);
    }

    for (int c = 0; c < 4; ++c) {
      columns.push_back(Column::real(doubles[c].data(), ROWS));
      names.push_back("d" + std::to_string(c));
    }
    for (int c = 0; c < 3; ++c) {
      columns.push_back(Column::integer(integers[c].data(), ROWS));
      names.push_back("i" + std::to_string(c));
    }
    static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot",
                                  "golf", "hotel", "india", "juliett", "kilo", "lima"};
    for (int c = 0; c < 2; ++c) {
      TextCells text;
      text.reserve(ROWS, ROWS * 24);
      for (size_t i = 0; i < ROWS; ++i) {
        if (missing()) {
          text.push_missing();
          continue;
        }
        std::string s = std::string(words[rng() % 12]) + " " + words[rng() % 12] + " #" +
                        std::to_string(rng() % 100000);
        if (c == 1 && i % 17 == 0) s += " & <more>";
        text.push(s);
      }
      columns.push_back(Column::of_text(std::move(text)));
      names.push_back("t" + std::to_string(c));
    }
    columns.push_back(Column::logical(logicals.data(), ROWS));
    names.push_back("flag");
    {
      static const char* levels[] = {"North", "South", "East", "West", "Central"};
      TextCells text;
      text.reserve(ROWS, ROWS * 8);
      for (size_t i = 0; i < ROWS; ++i) {
        if (missing()) {
          text.push_missing();
        } else {
          text.push(levels[rng() % 5]);
        }
      }
      columns.push_back(Column::of_text(std::move(text)));
      names.push_back("region");
    }
  }
};

// User plus system time of the whole process, every thread included.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const Table& table() {
  static const Table t;
  return t;
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Compressed and uncompressed size of the last (worksheet) entry.
void worksheet_sizes(const std::string& file, double* compressed, double* xml) {
  size_t at = 0;
  uint32_t csize = 0, usize = 0;
  while (at + 30 <= file.size() && le32(file, at) == 0x04034B50u) {
    csize = le32(file, at + 18);
    usize = le32(file, at + 22);
    const size_t name_len = static_cast<uint8_t>(file[at + 26]) | (static_cast<uint8_t>(file[at + 27]) << 8);
    const size_t extra_len = static_cast<uint8_t>(file[at + 28]) | (static_cast<uint8_t>(file[at + 29]) << 8);
    at += 30 + name_len + extra_len + csize;
  }
  *compressed = csize;
  *xml = usize;
}

void BM_WriteWorkbook(benchmark::State& state) {
  const Table& t = table();
  const uint32_t level = static_cast<uint32_t>(state.range(0));
  char path[] = "/tmp/tabweave-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("mkstemp failed");
    return;
  }
  close(fd);
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    auto error = tabweave::write_workbook(path, "Sheet1", t.names, t.columns, level);
    if (error) {
      state.SkipWithError(error->display().c_str());
      break;
    }
  }
  const double cpu_used = process_cpu_seconds() - cpu_before;
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  double compressed = 0, xml = 0;
  worksheet_sizes(file, &compressed, &xml);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["rows/s"] = benchmark::Counter(iterations * ROWS, benchmark::Counter::kIsRate);
  state.counters["xml_bytes/s"] = benchmark::Counter(iterations * xml, benchmark::Counter::kIsRate);
  state.counters["xml_MB"] = xml / 1e6;
  state.counters["sheet_MB"] = compressed / 1e6;
  // CPU seconds of all threads per write: steadier than wall time on a busy
  // machine.
  state.counters["cpu_s"] = cpu_used / iterations;
  state.counters["threads"] = omp_get_max_threads();
}

BENCHMARK(BM_WriteWorkbook)
    ->Arg(1)
    ->Arg(6)
    ->Arg(9)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
