// CRC-32 throughput: every method this processor supports, the automatic
// choice, zlib's crc32 and ISA-L's crc32_gzip_refl on the same buffers, at a
// cache-resident size (64 KiB) and a memory-bound one (256 MiB); plus the
// cost of joining 4096 chunk checksums.  After the Google Benchmark run a
// summary of the medians is printed with each method's ratio to ISA-L and
// to zlib.  Rates are per CPU second of the benchmark thread, which keeps
// them steadier on a shared machine than wall time.
//
// Defaults (override on the command line): --benchmark_repetitions=5
// --benchmark_min_time=0.2 --benchmark_display_aggregates_only=true
#include "zip/crc32.h"

#include <benchmark/benchmark.h>
#include <zlib.h>
#ifdef TABWEAVE_HAVE_ISAL
#include <isa-l/crc.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using tabweave::Crc32Hasher;
using tabweave::Crc32Method;

// The first four enumerators are cast straight to Crc32Method in run_impl and main, so their order
// and values must stay in step with that enum.
enum class Impl { Table, Fold128, Fold256, Fold512, Auto, Zlib, Isal };

// These names become part of the registered benchmark names and are used again for the summary
// lookup and its method column.
const char* impl_name(Impl impl) {
  switch (impl) {
    case Impl::Table: return "Table";
    case Impl::Fold128: return "Fold128";
    case Impl::Fold256: return "Fold256";
    case Impl::Fold512: return "Fold512";
    case Impl::Auto: return "auto";
    case Impl::Zlib: return "zlib";
    case Impl::Isal: return "isal";
  }
  return "?";
}

struct Size {
  size_t bytes;
  const char* label;
};
// The byte count doubles as the key into g_buffers, and the label goes into the benchmark name, so
// both must be distinct for each entry.
const Size SIZES[] = {{size_t{64} << 10, "64KiB"}, {size_t{256} << 20, "256MiB"}};

// Filled by main before any benchmark runs; bm_crc looks buffers up with at(), which throws for a
// size that was not prepared.
std::map<size_t, std::vector<uint8_t>> g_buffers;

// Computes the checksum of the whole buffer from a fresh start, so results can be compared across
// implementations. The hasher's creation and finish are part of the measured time.
uint32_t run_impl(Impl impl, const uint8_t* p, size_t n) {
  switch (impl) {
    case Impl::Auto: {
      Crc32Hasher h = Crc32Hasher::create();
      h.update(p, n);
      return h.finish();
    }
    case Impl::Zlib: {
      // zlib takes 32-bit lengths.
      uLong c = crc32(0L, Z_NULL, 0);
      // Each step is capped at 1 GiB and the checksum is carried into the next call: 256 MiB takes
      // one step, 2.5 GiB would take three.
      while (n > 0) {
        const uInt step = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        c = crc32(c, p, step);
        p += step;
        n -= step;
      }
      return static_cast<uint32_t>(c);
    }
    case Impl::Isal:
#ifdef TABWEAVE_HAVE_ISAL
      return crc32_gzip_refl(0, p, n);
#else
      // Not reached from main in a build without ISA-L, since Impl::Isal is then left out of the
      // list it runs.
      return 0;
#endif
    // Handles the four explicit methods. The caller has to check support first, as main does when
    // it builds its list.
    default: {
      Crc32Hasher h = Crc32Hasher::with_method(static_cast<Crc32Method>(impl));
      h.update(p, n);
      return h.finish();
    }
  }
}

void bm_crc(benchmark::State& state, Impl impl, size_t n) {
  const uint8_t* p = g_buffers.at(n).data();
  for (auto _ : state) {
    uint32_t c = run_impl(impl, p, n);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(n));
}

constexpr size_t PIECES = 4096;

void bm_join(benchmark::State& state) {
  std::mt19937_64 rng(5);
  std::vector<Crc32Hasher> pieces(PIECES);
  for (auto& h : pieces) {
    // Adding 1 keeps lengths between 1 and 1048576, so no piece is empty. Length and value are set
    // directly, without hashing any data, because only the joining is measured.
    h.length = 1 + rng() % (uint64_t{1} << 20);  // chunk-sized pieces
    h.value = static_cast<uint32_t>(rng());
  }
  for (auto _ : state) {
    // The first piece supplies the starting value, so 4096 pieces need 4095 joins; the item count
    // and the per-piece time in the summary both use that number.
    uint32_t running = pieces[0].value;
    for (size_t i = 1; i < PIECES; ++i) running = tabweave::crc32_join(running, pieces[i]);
    benchmark::DoNotOptimize(running);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (PIECES - 1));
}

// Console output as usual, plus the median of each benchmark kept for the
// summary (a single run stands in when repetitions are off).
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double bytes_per_second = 0;
    double ns_per_iteration = 0;
    bool from_median = false;
  };
  // Keyed by the name given at registration, which single runs and their aggregates share.
  std::map<std::string, Result> results;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration;
      if (!median && !single) continue;
      Result& r = results[run.run_name.function_name];
      // A stored median is not overwritten by a single run. Without medians, the last single run
      // reported wins.
      if (r.from_median && !median) continue;
      // The join benchmark sets no byte count, so it has no such counter and its rate stays 0.
      auto it = run.counters.find("bytes_per_second");
      r.bytes_per_second = it == run.counters.end() ? 0 : double(it->second.value);
      // The multipliers are units per second, so this converts from the run's own unit: 2 ms
      // becomes 2 * 1e9 / 1e3 = 2,000,000 ns.
      r.ns_per_iteration = run.GetAdjustedCPUTime() *
                           benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                           benchmark::GetTimeUnitMultiplier(run.time_unit);
      r.from_median = median;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Registration and summary both build names here, for example "crc32/Fold256/64KiB"; a name built
// differently in one place would drop its row from the summary.
std::string bench_name(Impl impl, const Size& size) {
  return std::string("crc32/") + impl_name(impl) + "/" + size.label;
}

// Compares only the prefix, so "--benchmark_repetitions=3" counts as giving
// "--benchmark_repetitions".
bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Impl> impls;
  for (Impl m : {Impl::Table, Impl::Fold128, Impl::Fold256, Impl::Fold512})
    if (tabweave::crc32_method_supported(static_cast<Crc32Method>(m))) impls.push_back(m);
  impls.push_back(Impl::Auto);
  impls.push_back(Impl::Zlib);
#ifdef TABWEAVE_HAVE_ISAL
  impls.push_back(Impl::Isal);
#endif

  std::mt19937_64 rng(42);
  for (const Size& s : SIZES) {
    std::vector<uint8_t>& buf = g_buffers[s.bytes];
    buf.resize(s.bytes);
    // Fills eight bytes per draw. Both sizes are multiples of 8, so no tail is left over.
    for (size_t i = 0; i + 8 <= buf.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(buf.data() + i, &v, 8);
    }
    // Every implementation must agree before its speed means anything.
    const uint32_t want = run_impl(Impl::Zlib, buf.data(), buf.size());
    for (Impl impl : impls) {
      if (run_impl(impl, buf.data(), buf.size()) != want) {
        std::fprintf(stderr, "%s disagrees with zlib on %s\n", impl_name(impl), s.label);
        return 1;
      }
    }
  }

  for (const Size& s : SIZES)
    for (Impl impl : impls)
      benchmark::RegisterBenchmark(bench_name(impl, s).c_str(), bm_crc, impl, s.bytes);
  benchmark::RegisterBenchmark("crc32_join/4096_pieces", bm_join);

  // The defaults are appended only where the user gave no such flag. The vector holds bare
  // pointers, so the three strings must outlive the Initialize call.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5";
  std::string min_time = "--benchmark_min_time=0.2";
  std::string aggregates = "--benchmark_display_aggregates_only=true";
  if (!has_flag(argc, argv, "--benchmark_repetitions")) args.push_back(&reps[0]);
  if (!has_flag(argc, argv, "--benchmark_min_time")) args.push_back(&min_time[0]);
  if (!has_flag(argc, argv, "--benchmark_display_aggregates_only"))
    args.push_back(&aggregates[0]);
  int n_args = static_cast<int>(args.size());
  // Initialize removes the flags it recognises and lowers n_args; whatever remains is reported as
  // an error.
  benchmark::Initialize(&n_args, args.data());
  if (benchmark::ReportUnrecognizedArguments(n_args, args.data())) return 1;

  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nCRC-32 summary (medians; GB/s = 1e9 bytes/s; auto = %s)\n",
              tabweave::crc32_method_name(tabweave::crc32_best_method()));
  std::printf("%-8s %-8s %9s %9s %9s\n", "size", "method", "GB/s", "x ISA-L", "x zlib");
  for (const Size& s : SIZES) {
    // Returns 0 for a benchmark that did not run, whether filtered out or not built in; the ratio
    // columns then print "-" instead of dividing by zero.
    const auto find = [&](Impl impl) {
      auto it = reporter.results.find(bench_name(impl, s));
      return it == reporter.results.end() ? 0.0 : it->second.bytes_per_second;
    };
    const double isal = find(Impl::Isal);
    const double zlib = find(Impl::Zlib);
    for (Impl impl : impls) {
      const double bps = find(impl);
      if (bps == 0) continue;  // filtered out
      std::printf("%-8s %-8s %9.2f", s.label, impl_name(impl), bps / 1e9);
      // At 30 GB/s against 20 for ISA-L this prints 1.50, so values above 1 mean faster than the
      // reference.
      if (isal > 0) std::printf(" %9.2f", bps / isal); else std::printf(" %9s", "-");
      if (zlib > 0) std::printf(" %9.2f", bps / zlib); else std::printf(" %9s", "-");
      std::printf("\n");
    }
  }
  auto join = reporter.results.find("crc32_join/4096_pieces");
  if (join != reporter.results.end())
    std::printf("crc32_join over %zu pieces: %.1f us (%.1f ns per piece)\n", PIECES,
                join->second.ns_per_iteration / 1e3,
                join->second.ns_per_iteration / double(PIECES - 1));
  return 0;
}
