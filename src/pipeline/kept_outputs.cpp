#include "pipeline/kept_outputs.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tabweave {

namespace {

// Only ever tried, never waited for: a write that finds it busy (another
// thread's write, or a forked child whose parent held it at the fork) goes
// without the kept outputs instead of waiting.
std::mutex g_kept_mutex;
std::vector<ByteBuffer> g_kept;

}  // namespace

void take_kept_outputs(std::vector<ByteBuffer>& into, size_t count, size_t capacity) {
  std::vector<ByteBuffer> dropped;
  {
    std::unique_lock<std::mutex> lock(g_kept_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    while (!g_kept.empty()) {
      ByteBuffer output = std::move(g_kept.back());
      g_kept.pop_back();
      if (into.size() < count && output.capacity() >= capacity) {
        into.push_back(std::move(output));
      } else {
        dropped.push_back(std::move(output));
      }
    }
  }
  // Freed outside the lock.
}

void keep_outputs(std::vector<ByteBuffer>& outputs, size_t count) {
  std::vector<ByteBuffer> dropped;
  {
    std::unique_lock<std::mutex> lock(g_kept_mutex, std::try_to_lock);
    if (lock.owns_lock()) {
      dropped.swap(g_kept);
      std::sort(outputs.begin(), outputs.end(), [](const ByteBuffer& a, const ByteBuffer& b) {
        return a.capacity() > b.capacity();
      });
      for (ByteBuffer& output : outputs) {
        if (g_kept.size() == count) break;
        if (output.capacity() == 0 || output.capacity() > MAX_KEPT_OUTPUT) continue;
        output.clear();
        g_kept.push_back(std::move(output));
      }
    }
  }
  outputs.clear();
}

void release_kept_outputs() {
  std::vector<ByteBuffer> dropped;
  std::lock_guard<std::mutex> lock(g_kept_mutex);
  dropped.swap(g_kept);
}

}  // namespace tabweave
