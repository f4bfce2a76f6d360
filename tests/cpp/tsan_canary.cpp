// Checks that the ThreadSanitizer set-up of tools/sanitize.sh sees what it
// must see.  Not part of the GoogleTest suite (the build globs *_test.cpp).
//
//   tsan_canary race   unsynchronised writes from pool threads: TSan must
//                      report a data race, or the set-up is blind;
//   tsan_canary clean  per-index slots read after the parallel loop, the
//                      pipeline's pattern: TSan must stay quiet, or the
//                      OpenMP runtime's synchronisation is not understood.
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  const bool race = argc > 1 && std::strcmp(argv[1], "race") == 0;
  const int n = 64;
  std::vector<long> slots(n, 0);
  long shared = 0;
  if (race) {
    // Every pool thread writes the same variable: a race however the
    // threads happen to be scheduled.
#pragma omp parallel
    shared += omp_get_thread_num() + 1;
  }
  // The pipeline's pattern: each index writes only its own slot.
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < n; ++i) {
    long local = 0;
    for (int k = 0; k < 20000; ++k) local += (i * k) % 7;
    slots[static_cast<size_t>(i)] = local;
  }
  long total = 0;
  for (long v : slots) total += v;
  std::printf("threads %d total %ld shared %ld\n", omp_get_max_threads(), total, shared);
  return 0;
}
