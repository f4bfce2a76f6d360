// Checks that the ThreadSanitizer set-up of tools/sanitize.sh sees what it
// must see.  Not part of the GoogleTest suite (the build globs *_test.cpp).
//
//   tsan_canary race   unsynchronised writes from two threads: TSan must
//                      report a data race, or the set-up is blind;
//   tsan_canary clean  per-index slots handed back under a mutex, the
//                      pipeline's pattern: TSan must stay quiet.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  const bool race = argc > 1 && std::strcmp(argv[1], "race") == 0;
  const int n = 64;
  std::vector<long> slots(n, 0);
  long shared = 0;
  if (race) {
    std::thread a([&] { shared += 1; });
    std::thread b([&] { shared += 2; });
    a.join();
    b.join();
  }
  std::mutex mutex;
  std::condition_variable changed;
  int done = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (int i = t; i < n; i += 4) {
        long local = 0;
        for (int k = 0; k < 20000; ++k) local += (i * k) % 7;
        std::lock_guard<std::mutex> lock(mutex);
        slots[static_cast<size_t>(i)] = local;
        ++done;
        changed.notify_all();
      }
    });
  }
  long total = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done == n; });
    for (long v : slots) total += v;
  }
  for (std::thread& worker : workers) worker.join();
  std::printf("total %ld shared %ld\n", total, shared);
  return 0;
}
