// Whole-workbook writes of a large mixed table, from C++ straight to a file,
// and the phases of one write timed on their own.
//
//   build/<dir>/writer_bench [--benchmark_filter=...]
//
// BM_WriteWorkbook     levels 1, 6 and 9: rows/s, worksheet XML bytes/s, the
//                      compressed worksheet size, CPU seconds of all threads
//                      and minor page faults per write.
// BM_WriteThreads      level 1 on 1 and 2 worker threads.
// BM_WriteRows         level 1 with 500,000 and 1,000,000 rows.
// BM_Phase             the worksheet pipeline cut after each stage, on the
//                      same chunk plan and text blocks as the writer: XML
//                      only, + CRC-32, + compression (level 1); then the
//                      chunk pipeline with every result kept in memory, and
//                      the ZIP file write of prepared pieces.
// BM_CompressionFloor  ISA-L level 1 alone (the writer's compress_into loop)
//                      compressing the complete worksheet text from memory
//                      in 2 x threads pieces in parallel (output space
//                      reused: the floor; or fresh per run).
// BM_ChunkCpu          the chunks of the plan one after the other, each timed
//                      in CPU seconds: with the serial part of a write they
//                      give the thread scaling an idle machine would show.
//
// The stages use the writer's own functions (write_row, Crc32Hasher,
// compress_into, the worker's buffer sizes and huge-page advice), so the
// figures are the product's.
//
// Every benchmark runs single iterations, timed by hand, with the
// repetitions of all benchmarks interleaved at random; after the run a
// summary prints medians of wall time, CPU time (user + system, all threads)
// and page faults, the breakdown of a write and the ratios to the targets.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/column.h"
#include "deflate/compressor.h"
#include "pipeline/chunk_pipeline.h"
#include "pipeline/chunk_worker.h"
#include "pipeline/thread_pool.h"
#include "workbook/package_parts.h"
#include "workbook/sheet_framing.h"
#include "writer/write_workbook.h"
#include "xml/cell_encoding.h"
#include "zip/crc32.h"
#include "zip/zip_writer.h"

#include "../tests/cpp/in_memory_write.h"
#include "../tests/cpp/one_sheet_parts.h"
#include "../tests/cpp/one_sheet_write.h"

namespace {

using tabweave::ByteBuffer;
using tabweave::Column;
using tabweave::TextCells;

constexpr size_t ROWS = 1000000;
// Runs of each benchmark; TABWEAVE_BENCH_REPETITIONS overrides, for steadier
// medians on a busy machine.
int repetitions() {
  const char* given = std::getenv("TABWEAVE_BENCH_REPETITIONS");
  const int n = given != nullptr ? std::atoi(given) : 0;
  return n > 0 ? n : 5;
}

// 4 double, 3 integer, 2 text, 1 logical and 1 factor-like text column, with
// about 5% missing values in each.
struct Table {
  size_t rows;
  std::vector<std::vector<double>> doubles;
  std::vector<std::vector<int32_t>> integers;
  std::vector<int32_t> logicals;
  std::vector<int32_t> codes;
  std::vector<Column> columns;
  std::vector<std::string> names;

  explicit Table(size_t n) : rows(n) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto missing = [&] { return unit(rng) < 0.05; };
    const double nan = std::numeric_limits<double>::quiet_NaN();

    doubles.resize(4, std::vector<double>(n));
    for (size_t i = 0; i < n; ++i) {
      doubles[0][i] = missing() ? nan : unit(rng) * 1000.0;                 // full precision
      doubles[1][i] = missing() ? nan : std::round(unit(rng) * 1e4) / 100;  // prices
      doubles[2][i] = missing() ? nan : (unit(rng) - 0.5) * 1e-3;
      doubles[3][i] = missing() ? nan : std::floor(unit(rng) * 20000) + 18000;  // dates
    }
    integers.resize(3, std::vector<int32_t>(n));
    for (size_t i = 0; i < n; ++i) {
      integers[0][i] = static_cast<int32_t>(i + 1);
      integers[1][i] = missing() ? tabweave::MISSING_INT32 : static_cast<int32_t>(rng() % 100);
      integers[2][i] = missing() ? tabweave::MISSING_INT32
                                 : static_cast<int32_t>(rng() % 2000000000) - 1000000000;
    }
    logicals.resize(n);
    for (size_t i = 0; i < n; ++i) {
      logicals[i] = missing() ? tabweave::MISSING_INT32 : static_cast<int32_t>(rng() & 1);
    }

    for (int c = 0; c < 4; ++c) {
      columns.push_back(Column::real(doubles[c].data(), n));
      names.push_back("d" + std::to_string(c));
    }
    for (int c = 0; c < 3; ++c) {
      columns.push_back(Column::integer(integers[c].data(), n));
      names.push_back("i" + std::to_string(c));
    }
    static const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot",
                                  "golf", "hotel", "india", "juliett", "kilo", "lima"};
    for (int c = 0; c < 2; ++c) {
      TextCells text;
      text.reserve(n, n * 24);
      for (size_t i = 0; i < n; ++i) {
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
    columns.push_back(Column::logical(logicals.data(), n));
    names.push_back("flag");
    {
      // A factor: codes into five levels, as the host hands them over.
      TextCells levels;
      for (const char* level : {"North", "South", "East", "West", "Central"}) levels.push(level);
      codes.resize(n);
      for (size_t i = 0; i < n; ++i) {
        codes[i] = missing() ? tabweave::MISSING_INT32 : static_cast<int32_t>(1 + rng() % 5);
      }
      columns.push_back(Column::factor(codes.data(), n, std::move(levels)));
      names.push_back("region");
    }
  }
};

// --------------------------------------------------------------- measuring

struct Usage {
  double wall = 0;
  double user = 0;
  double sys = 0;
  double faults = 0;
  double cpu() const { return user + sys; }
};

Usage usage_now() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  Usage u;
  u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  u.user = seconds(r.ru_utime);
  u.sys = seconds(r.ru_stime);
  u.faults = static_cast<double>(r.ru_minflt + r.ru_majflt);
  return u;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Usage operator-(const Usage& a, const Usage& b) {
  return Usage{a.wall - b.wall, a.user - b.user, a.sys - b.sys, a.faults - b.faults};
}

// Every timed run by name, for the summary printed after the benchmarks.
std::map<std::string, std::vector<Usage>>& samples() {
  static std::map<std::string, std::vector<Usage>> all;
  return all;
}

// CPU seconds of the stages inside the xml+crc+compress runs, summed over
// the threads: timed around the calls themselves, so no subtraction of
// separate runs is needed.
std::map<std::string, std::vector<double>>& stage_samples() {
  static std::map<std::string, std::vector<double>> all;
  return all;
}

double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Medians {
  double wall = std::nan("");
  double cpu = std::nan("");
  double sys = std::nan("");
  double faults = std::nan("");
  size_t runs = 0;
};

Medians medians_of(const std::string& name) {
  Medians m;
  auto it = samples().find(name);
  if (it == samples().end()) return m;
  std::vector<double> wall, cpu, sys, faults;
  for (const Usage& u : it->second) {
    wall.push_back(u.wall);
    cpu.push_back(u.cpu());
    sys.push_back(u.sys);
    faults.push_back(u.faults);
  }
  m.wall = median(wall);
  m.cpu = median(cpu);
  m.sys = median(sys);
  m.faults = median(faults);
  m.runs = it->second.size();
  return m;
}

// Records one timed run and hands its wall time to the framework.
void record(benchmark::State& state, const std::string& name, const Usage& used) {
  samples()[name].push_back(used);
  state.SetIterationTime(used.wall);
  state.counters["cpu_s"] = used.cpu();
  state.counters["sys_s"] = used.sys;
  state.counters["faults"] = used.faults;
}

// The thread count of the writes, set per scope.
int& bench_threads() {
  static int threads = static_cast<int>(tabweave::resolve_thread_count(0));
  return threads;
}

// fn(i) for i in [0, n) on bench_threads() threads, each taking the next
// index when free.
template <class Fn>
void parallel_for(uint64_t n, const Fn& fn) {
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < bench_threads(); ++k) {
    threads.emplace_back([&] {
      for (uint64_t i = next++; i < n; i = next++) fn(i);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

struct ThreadScope {
  int saved;
  explicit ThreadScope(int threads) : saved(bench_threads()) {
    if (threads > 0) bench_threads() = threads;
  }
  ~ThreadScope() { bench_threads() = saved; }
};

const Table& table(size_t rows = ROWS) {
  static std::map<size_t, std::unique_ptr<Table>> tables;
  std::unique_ptr<Table>& t = tables[rows];
  if (!t) t = std::make_unique<Table>(rows);
  return *t;
}

std::string temp_path() {
  char path[] = "/tmp/tabweave-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return fd >= 0 ? std::string(path) : std::string();
}

uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Compressed and uncompressed size of the last (worksheet) entry.
void worksheet_sizes(const std::string& path, double* compressed, double* xml) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

// One write_workbook per iteration; returns false (and skips) on an error.
void write_once(benchmark::State& state, const std::string& name, const Table& t,
                uint32_t level, const std::string& path) {
  const Usage before = usage_now();
  tabweave::WriteOptions options;
  options.threads = static_cast<uint32_t>(bench_threads());
  auto error = tabweave::write_workbook(path, "Sheet1", t.names, t.columns, level, options);
  const Usage used = usage_now() - before;
  if (error) {
    state.SkipWithError(error->display().c_str());
    return;
  }
  record(state, name, used);
}

void report_sizes(benchmark::State& state, const std::string& path, size_t rows) {
  double compressed = 0, xml = 0;
  worksheet_sizes(path, &compressed, &xml);
  unlink(path.c_str());
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["rows/s"] = benchmark::Counter(iterations * rows, benchmark::Counter::kIsRate);
  state.counters["xml_bytes/s"] = benchmark::Counter(iterations * xml, benchmark::Counter::kIsRate);
  state.counters["xml_MB"] = xml / 1e6;
  state.counters["sheet_MB"] = compressed / 1e6;
  state.counters["threads"] = bench_threads();
}

// ------------------------------------------------------------ whole writes

void BM_WriteWorkbook(benchmark::State& state) {
  const Table& t = table();
  const uint32_t level = static_cast<uint32_t>(state.range(0));
  const std::string path = temp_path();
  for (auto _ : state) write_once(state, "write/level" + std::to_string(level), t, level, path);
  report_sizes(state, path, t.rows);
}

void BM_WriteThreads(benchmark::State& state) {
  const Table& t = table();
  const int threads = static_cast<int>(state.range(0));
  ThreadScope scope(threads);
  const std::string path = temp_path();
  for (auto _ : state) write_once(state, "write/threads" + std::to_string(threads), t, 1, path);
  report_sizes(state, path, t.rows);
}

void BM_WriteRows(benchmark::State& state) {
  const size_t rows = static_cast<size_t>(state.range(0));
  const Table& t = table(rows);
  const std::string path = temp_path();
  for (auto _ : state) write_once(state, "write/rows" + std::to_string(rows), t, 1, path);
  report_sizes(state, path, t.rows);
}

// ------------------------------------------------------------------ phases

enum Phase : int { XML_ONLY = 0, XML_CRC = 1, XML_CRC_COMPRESS = 2, PIPELINE = 3, FILE_WRITE = 4 };
const char* const PHASE_NAMES[] = {"xml", "xml+crc", "xml+crc+compress", "pipeline", "file"};

struct SheetPlan {
  ByteBuffer head;
  tabweave::ChunkJob job;
};

SheetPlan plan_sheet(const Table& t, uint32_t level) {
  SheetPlan p;
  p.head = tabweave::build_sheet_head(t.columns.size(), t.rows, true, t.names);
  const uint64_t rows_bound = tabweave::rows_text_bound(t.columns, t.rows);
  const tabweave::ChunkPlan plan = tabweave::plan_chunks(t.rows, rows_bound);
  p.job.rows_per_chunk = plan.rows_per_chunk;
  p.job.total_rows = t.rows;
  p.job.chunk_count = plan.chunk_count;
  p.job.column_count = t.columns.size();
  p.job.sheet_head = p.head.view();
  p.job.header_rows = 1;
  p.job.columns = &t.columns;
  p.job.rows_bound = rows_bound;
  p.job.level = level;
  return p;
}

// The row-chunk worker's loop, stopped after `phase`: the same rows, text
// blocks, checksum and compressor calls.  Returns the bytes it produced.
struct StageSeconds {
  double crc = 0;
  double compress = 0;
};

uint64_t run_partial_chunk(const tabweave::ChunkJob& job, uint64_t index, Phase phase,
                           StageSeconds* stages) {
  const bool first = index == 0;
  const bool last = index == job.chunk_count - 1;
  const uint64_t start = index * job.rows_per_chunk;
  const uint64_t end = std::min(job.total_rows, (index + 1) * job.rows_per_chunk);
  tabweave::Crc32Hasher crc = tabweave::Crc32Hasher::create();
  std::unique_ptr<tabweave::Compressor> compressor;
  ByteBuffer out;
  if (phase >= XML_CRC_COMPRESS) {
    compressor = tabweave::make_compressor(job.level);
    out.reserve(tabweave::chunk_output_reserve(job));
    tabweave::advise_huge_pages(out.data(), out.capacity());
  }
  const size_t grow_step = tabweave::chunk_output_grow_step(job);
  uint64_t text_bytes = 0;
  ByteBuffer block(tabweave::chunk_block_capacity(job));
  auto feed = [&](tabweave::FlushMode flush) {
    text_bytes += block.size();
    const double t0 = thread_cpu_seconds();
    if (phase >= XML_CRC) crc.update(block.data(), block.size());
    const double t1 = thread_cpu_seconds();
    stages->crc += t1 - t0;
    if (phase >= XML_CRC_COMPRESS) {
      // The worker's own compression loop and output growth.
      tabweave::compress_into(*compressor, block.data(), block.size(), flush, grow_step, out,
                              "compress failed");
      stages->compress += thread_cpu_seconds() - t1;
    }
    block.clear();
  };
  if (first) block.append(job.sheet_head);
  for (uint64_t r = start; r < end; ++r) {
    tabweave::write_row(block, r, static_cast<uint32_t>(r + 1 + job.header_rows), *job.columns);
    if (block.size() >= job.text_block) feed(tabweave::FlushMode::None);
  }
  if (last) block.append(tabweave::SHEET_TAIL);
  feed(last ? tabweave::FlushMode::Finish : tabweave::FlushMode::Sync);
  benchmark::DoNotOptimize(crc.value);
  return phase >= XML_CRC_COMPRESS ? out.size() : text_bytes;
}

std::vector<tabweave::PackageEntry> package_entries() {
  auto copy = [](std::string_view text) {
    ByteBuffer b(text.size());
    b.append(text);
    return b;
  };
  std::vector<tabweave::PackageEntry> entries;
  tabweave::push_stored_entry(entries, "[Content_Types].xml", copy(tabweave::CONTENT_TYPES_XML));
  tabweave::push_stored_entry(entries, "_rels/.rels", copy(tabweave::ROOT_RELS_XML));
  tabweave::push_stored_entry(entries, "xl/_rels/workbook.xml.rels", copy(tabweave::WORKBOOK_RELS_XML));
  tabweave::push_stored_entry(entries, "xl/workbook.xml", tabweave::build_workbook_xml("Sheet1"));
  tabweave::push_stored_entry(entries, "xl/styles.xml", copy(tabweave::STYLES_XML));
  return entries;
}

void BM_Phase(benchmark::State& state) {
  const Phase phase = static_cast<Phase>(state.range(0));
  const Table& t = table();
  const SheetPlan plan = plan_sheet(t, 1);
  const tabweave::ChunkJob& job = plan.job;
  const std::string name = std::string("phase/") + PHASE_NAMES[phase];
  const std::string path = temp_path();
  for (auto _ : state) {
    if (phase == FILE_WRITE) {
      // The pieces are produced outside the timer; only the file is timed.
      const std::vector<tabweave::PackageEntry> entries = package_entries();
      const tabweave::JoinedStream sheet =
          tabweave::join_chunks(tabweave::run_chunks(job, static_cast<size_t>(bench_threads())));
      unlink(path.c_str());
      const Usage before = usage_now();
      auto created = tabweave::BufferedFileWriter::create(path, tabweave::FILE_BUFFER_CAPACITY);
      auto* file = std::get_if<tabweave::BufferedFileWriter>(&created);
      if (file == nullptr || tabweave::write_package(*file, entries, &sheet, "xl/worksheets/sheet1.xml") || file->flush() ||
          file->close()) {
        state.SkipWithError("file write failed");
        break;
      }
      record(state, name, usage_now() - before);
      continue;
    }
    const Usage before = usage_now();
    uint64_t produced = 0;
    if (phase == PIPELINE) {
      tabweave::JoinedStream joined = tabweave::join_chunks(tabweave::run_chunks(job, static_cast<size_t>(bench_threads())));
      produced = joined.size;
    } else {
      std::mutex totals;
      double crc_s = 0, compress_s = 0;
      parallel_for(job.chunk_count, [&](uint64_t i) {
        StageSeconds stages;
        const uint64_t bytes = run_partial_chunk(job, i, phase, &stages);
        std::lock_guard<std::mutex> lock(totals);
        produced += bytes;
        crc_s += stages.crc;
        compress_s += stages.compress;
      });
      if (phase == XML_CRC_COMPRESS) {
        stage_samples()["crc"].push_back(crc_s);
        stage_samples()["compress"].push_back(compress_s);
      }
    }
    record(state, name, usage_now() - before);
    state.counters["out_MB"] = static_cast<double>(produced) / 1e6;
  }
  unlink(path.c_str());
  state.counters["threads"] = bench_threads();
}

// --------------------------------------------------------- thread scaling

// CPU seconds of each chunk of the plan for `threads` threads, run one after
// the other on this thread with the production worker.  On a busy machine
// wall time says little about parallelism; these durations, and the serial
// part of a write, give the wall time an idle machine would show.
std::map<int, std::vector<std::vector<double>>>& chunk_cpu() {
  static std::map<int, std::vector<std::vector<double>>> all;
  return all;
}

void BM_ChunkCpu(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const Table& t = table();
  ThreadScope scope(threads);
  const SheetPlan plan = plan_sheet(t, 1);
  for (auto _ : state) {
    std::vector<double> per_chunk;
    const Usage before = usage_now();
    for (uint64_t i = 0; i < plan.job.chunk_count; ++i) {
      const double start = thread_cpu_seconds();
      tabweave::ChunkResult piece = tabweave::encode_chunk(plan.job, i);
      benchmark::DoNotOptimize(piece.compressed.data());
      per_chunk.push_back(thread_cpu_seconds() - start);
    }
    record(state, "chunks/threads" + std::to_string(threads), usage_now() - before);
    chunk_cpu()[threads].push_back(per_chunk);
    state.counters["chunks"] = static_cast<double>(per_chunk.size());
  }
}

// Wall time of the chunks on `threads` workers that each take the next
// chunk when free (as the pool hands them out), from the median chunk times.
double makespan(const std::vector<std::vector<double>>& runs, int threads) {
  if (runs.empty()) return std::nan("");
  std::vector<double> chunk(runs[0].size());
  for (size_t i = 0; i < chunk.size(); ++i) {
    std::vector<double> v;
    for (const auto& run : runs) v.push_back(run[i]);
    chunk[i] = median(v);
  }
  std::vector<double> busy(static_cast<size_t>(threads), 0.0);
  for (double c : chunk) *std::min_element(busy.begin(), busy.end()) += c;
  return *std::max_element(busy.begin(), busy.end());
}

// ------------------------------------------------------- compression floor

// The complete worksheet text of the 1M-row table, built once.
const ByteBuffer& sheet_text() {
  static const ByteBuffer text = [] {
    const Table& t = table();
    ByteBuffer head = tabweave::build_sheet_head(t.columns.size(), t.rows, true, t.names);
    ByteBuffer all(t.rows * t.columns.size() * 50);
    all.append(head.view());
    for (uint64_t r = 0; r < t.rows; ++r) {
      tabweave::write_row(all, r, static_cast<uint32_t>(r + 2), t.columns);
    }
    all.append(tabweave::SHEET_TAIL);
    return all;
  }();
  return text;
}

void BM_CompressionFloor(benchmark::State& state) {
  const bool fresh_output = state.range(0) != 0;
  const ByteBuffer& text = sheet_text();
  const int threads = bench_threads();
  const size_t pieces = static_cast<size_t>(2 * threads);
  const size_t step = (text.size() + pieces - 1) / pieces;
  std::vector<ByteBuffer> outputs(pieces);
  auto compress_all = [&] {
    std::atomic<uint64_t> total{0};
    const long long n = static_cast<long long>(pieces);
    parallel_for(pieces, [&](uint64_t index) {
      const long long i = static_cast<long long>(index);
      const size_t begin = std::min(text.size(), static_cast<size_t>(i) * step);
      const size_t len = std::min(text.size() - begin, step);
      const bool last = i == n - 1;
      ByteBuffer& out = outputs[static_cast<size_t>(i)];
      if (fresh_output) out = ByteBuffer();
      out.clear();
      out.reserve(len / 4 + 4096);
      // The writer's own compression loop, on the whole piece at once.
      auto c = tabweave::make_compressor_on(tabweave::CompressorBackend::Isal, 1);
      tabweave::compress_into(*c, text.data() + begin, len,
                              last ? tabweave::FlushMode::Finish : tabweave::FlushMode::Sync,
                              len / 4 + 4096, out, "compress failed");
      total += out.size();
    });
    return total.load();
  };
  if (!fresh_output) compress_all();  // touch the reused output once
  for (auto _ : state) {
    const Usage before = usage_now();
    const uint64_t total = compress_all();
    record(state, fresh_output ? "floor/fresh-output" : "floor/reused-output",
           usage_now() - before);
    state.counters["out_MB"] = static_cast<double>(total) / 1e6;
  }
  state.counters["xml_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["pieces"] = static_cast<double>(pieces);
  state.counters["threads"] = threads;
}

template <class B>
void configure(B* b) {
  b->Iterations(1)
      ->Repetitions(repetitions())
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

// Which runs the summary compares, registered in an order that interleaves
// nothing: each benchmark's repetitions run back to back.
void register_all() {
  configure(benchmark::RegisterBenchmark("BM_WriteWorkbook", BM_WriteWorkbook)->Arg(1)->Arg(6)->Arg(9));
  configure(benchmark::RegisterBenchmark("BM_WriteThreads", BM_WriteThreads)->Arg(1)->Arg(2));
  configure(benchmark::RegisterBenchmark("BM_WriteRows", BM_WriteRows)->Arg(500000)->Arg(1000000));
  configure(benchmark::RegisterBenchmark("BM_Phase", BM_Phase)->DenseRange(0, 4));
  configure(benchmark::RegisterBenchmark("BM_CompressionFloor", BM_CompressionFloor)->Arg(0)->Arg(1));
  configure(benchmark::RegisterBenchmark("BM_ChunkCpu", BM_ChunkCpu)->Arg(1)->Arg(2));
}

void print_summary() {
  if (samples().empty()) return;
  std::printf("\nMedians per run (CPU = user + system of all threads)\n");
  std::printf("%-28s %5s %9s %9s %9s %10s\n", "run", "runs", "wall_s", "cpu_s", "sys_s", "faults");
  for (const auto& entry : samples()) {
    const Medians m = medians_of(entry.first);
    std::printf("%-28s %5zu %9.3f %9.3f %9.3f %10.0f\n", entry.first.c_str(), m.runs, m.wall, m.cpu,
                m.sys, m.faults);
  }

  const Medians xml = medians_of("phase/xml");
  const Medians crc = medians_of("phase/xml+crc");
  const Medians deflate = medians_of("phase/xml+crc+compress");
  const Medians pipeline = medians_of("phase/pipeline");
  const Medians file = medians_of("phase/file");
  const Medians write1 = medians_of("write/level1");
  if (!std::isnan(deflate.cpu)) {
    // Within the xml+crc+compress runs: CRC and compressor calls timed on
    // their threads, XML generation the remainder.  Page faults and the file
    // come from the production pipeline and the file-only runs.
    std::vector<double> xml_parts;
    const auto& runs = samples()["phase/xml+crc+compress"];
    const auto& crcs = stage_samples()["crc"];
    const auto& compresses = stage_samples()["compress"];
    for (size_t i = 0; i < runs.size() && i < crcs.size() && i < compresses.size(); ++i) {
      xml_parts.push_back(runs[i].cpu() - crcs[i] - compresses[i]);
    }
    const double xml_s = median(xml_parts);
    const double crc_s = median(crcs);
    const double compress_s = median(compresses);
    const double faults_s = std::max(0.0, pipeline.cpu - deflate.cpu);
    const double rest_s = write1.cpu - pipeline.cpu - file.cpu;
    const double total = write1.cpu;
    std::printf("\nBreakdown of one level-1 write of the %zu x 11 table (fixed-size chunks), "
                "CPU seconds of all threads, medians\n", ROWS);
    auto line = [&](const char* what, double cpu) {
      std::printf("  %-52s %7.3f  %5.1f%%\n", what, cpu, 100.0 * cpu / total);
    };
    line("XML generation", xml_s);
    line("CRC-32", crc_s);
    line("compression (ISA-L level 1, text blocks in cache)", compress_s);
    line("page faults etc. (pipeline - same work without)", faults_s);
    line("file write (ZIP package, 1 MiB buffer)", file.cpu);
    line("rest (write - pipeline - file: head, frees)", rest_s);
    line("write_workbook total", total);
    std::printf("  cross-check: xml-only runs %.3f s, xml+crc runs %.3f s; minor faults per write "
                "%.0f, per pipeline %.0f\n", xml.cpu, crc.cpu, write1.faults, pipeline.faults);
  }

  const Medians floor = medians_of("floor/reused-output");
  const Medians floor_fresh = medians_of("floor/fresh-output");
  const Medians t1 = medians_of("write/threads1");
  const Medians t2 = medians_of("write/threads2");
  const Medians half = medians_of("write/rows500000");
  const Medians full = medians_of("write/rows1000000");
  std::printf("\nTargets (wall medians; CPU in brackets)\n");
  if (!std::isnan(write1.wall) && !std::isnan(floor.wall)) {
    std::printf("  write / compression floor      %5.2f  (cpu %5.2f)  target <= 1.5  [floor %.3f s wall, "
                "%.3f s cpu; fresh output %.3f s wall]\n",
                write1.wall / floor.wall, write1.cpu / floor.cpu, floor.wall, floor.cpu,
                floor_fresh.wall);
  }
  if (!std::isnan(t1.wall) && !std::isnan(t2.wall)) {
    std::printf("  2 threads vs 1 thread          %5.1f%% less wall time (cpu %+.1f%%)  target >= 30%%\n",
                100.0 * (1 - t2.wall / t1.wall), 100.0 * (t2.cpu / t1.cpu - 1));
  }
  const Medians chunks1 = medians_of("chunks/threads1");
  if (!std::isnan(chunks1.cpu) && !std::isnan(write1.cpu) && !std::isnan(pipeline.cpu)) {
    // Serial: the file write and what a write does besides the pipeline.
    const double serial = file.cpu + std::max(0.0, write1.cpu - pipeline.cpu - file.cpu);
    const double one = serial + makespan(chunk_cpu()[1], 1);
    const double two = serial + makespan(chunk_cpu()[2], 2);
    std::printf("  idle-machine estimate: serial %.3f s + chunks; 1 thread %.3f s, 2 threads %.3f s: "
                "%.1f%% less  target >= 30%%\n",
                serial, one, two, 100.0 * (1 - two / one));
  }
  if (!std::isnan(half.wall) && !std::isnan(full.wall)) {
    std::printf("  1,000,000 rows / 500,000 rows  %5.2f  (cpu %5.2f)  target <= 2\n",
                full.wall / half.wall, full.cpu / half.cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  // Repetitions of all benchmarks interleaved at random, so that a busy
  // spell of the machine does not land on one of them only.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) {
    given = given || std::string(argv[i]).rfind("--benchmark_enable_random_interleaving", 0) == 0;
  }
  if (!given) args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}
