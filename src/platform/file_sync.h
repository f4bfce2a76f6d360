// Bringing a file's written data to the disk: at once, or on a thread of
// its own while the file is still being written.
//
// A file that replaces another is synced before it takes the name
// (output_file.h).  On disks whose cache is slow to empty (virtual machines
// above all) that sync costs about as long as writing the data did, all of
// it at the end of the write.  Syncing what is written so far in the
// background while the rest is made leaves the last sync little to do.
#ifndef TABWEAVE_PLATFORM_FILE_SYNC_H
#define TABWEAVE_PLATFORM_FILE_SYNC_H

#include <atomic>
#include <cstdint>

#include "platform/threads.h"

namespace tabweave {
namespace platform {

// Brings the data of the open file `handle` (a POSIX descriptor or a Windows
// HANDLE), and the size that reaches them, to the disk.  Returns 0 or the
// system's error code.
int sync_file_data(intptr_t handle) noexcept;

// At most one sync_file_data() running on a thread of its own.  The handle
// must stay open until wait() has returned (the destructor waits too).
class BackgroundSync {
 public:
  BackgroundSync() = default;
  ~BackgroundSync() { (void)wait(); }
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Starts syncing what `handle` holds now, unless a sync is still running.
  // When no thread can be started nothing happens: the last sync does it all.
  void start(intptr_t handle) noexcept;
  // Waits for a running sync.  Returns the first error a sync reported, or
  // 0; a file with such an error must not take the destination's place.
  int wait() noexcept;

 private:
  static void run(void* self);

  ThreadHandle thread_;
  bool joinable_ = false;
  std::atomic<bool> running_{false};
  intptr_t handle_ = 0;
  int error_ = 0;  // written by the thread, read only after it is joined
};

}  // namespace platform
}  // namespace tabweave

#endif
