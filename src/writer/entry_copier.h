// The old package's entries that come before the first sheet made anew,
// carried over (copied, rewritten or dropped) on a thread of their own while
// the workers make that sheet's first chunks.
//
// Adding a sheet to a large workbook copies the old entries first; done on
// the calling thread, that copy came on top of making the sheet.  Here the
// calling thread hands the copy to another thread and goes on to start the
// sheet; the sheet's first byte waits until the copy is done (finish()),
// so the file keeps the plan's order.  Until finish() returns, the copying
// thread alone uses the package stream.
#ifndef TABWEAVE_WRITER_ENTRY_COPIER_H
#define TABWEAVE_WRITER_ENTRY_COPIER_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "common/write_error.h"
#include "package_edit/append_plan.h"
#include "pipeline/write_options.h"
#include "platform/input_file.h"
#include "platform/threads.h"
#include "zip/zip_writer.h"

namespace tabweave {

// Carries over the steps [begin, end) of `plan`, none of them a sheet made
// anew, from `source` into `package`; `stop` is asked between pieces.
std::optional<WriteError> carry_entries(PackageStream& package, const platform::InputFile& source,
                                        const AppendPlan& plan, size_t begin, size_t end,
                                        std::vector<uint8_t>& piece, const InterruptPoll& stop);

class EntryCopier {
 public:
  // The first `count` steps of `plan`.
  EntryCopier(PackageStream& package, const platform::InputFile& source, const AppendPlan& plan,
              size_t count)
      : package_(package), source_(source), plan_(plan), count_(count) {}
  // Stops a copy still running and waits for its thread.
  ~EntryCopier();
  EntryCopier(const EntryCopier&) = delete;
  EntryCopier& operator=(const EntryCopier&) = delete;

  // Starts the copy on its own thread; where no thread can be started,
  // finish() copies on the caller's.
  void start() noexcept;
  // Waits for the copy (asking `interrupt` while it waits) and reports its
  // outcome; later calls report the same.  The package is the caller's
  // again once it returns.
  std::optional<WriteError> finish(const InterruptPoll& interrupt);

 private:
  static void run(void* self);

  PackageStream& package_;
  const platform::InputFile& source_;
  const AppendPlan& plan_;
  const size_t count_;

  platform::ThreadHandle thread_;
  bool joinable_ = false;
  bool finished_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_signal_;
  bool done_ = false;                // under mutex_
  std::optional<WriteError> error_;  // the thread's, read once it is done
};

}  // namespace tabweave

#endif
