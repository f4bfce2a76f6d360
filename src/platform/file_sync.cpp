// The background sync: one short-lived thread per sync, started only when
// the previous one has ended, so that a slow disk never piles up threads.
#include "platform/file_sync.h"

namespace tabweave {
namespace platform {

namespace {
// A sync needs hardly any stack of its own.
constexpr size_t SYNC_STACK_BYTES = size_t{64} << 10;
}  // namespace

void BackgroundSync::start(intptr_t handle) noexcept {
  if (running_.load(std::memory_order_acquire)) return;
  if (joinable_) {
    join_thread(thread_);
    joinable_ = false;
  }
  handle_ = handle;
  running_.store(true, std::memory_order_relaxed);
  joinable_ = start_thread(SYNC_STACK_BYTES, &BackgroundSync::run, this, &thread_);
  if (!joinable_) running_.store(false, std::memory_order_relaxed);
}

int BackgroundSync::wait() noexcept {
  if (joinable_) {
    join_thread(thread_);
    joinable_ = false;
  }
  return error_;
}

void BackgroundSync::run(void* self) {
  auto* sync = static_cast<BackgroundSync*>(self);
  const int code = sync_file_data(sync->handle_);
  if (code != 0 && sync->error_ == 0) sync->error_ = code;
  sync->running_.store(false, std::memory_order_release);
}

}  // namespace platform
}  // namespace tabweave
