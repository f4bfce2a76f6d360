// Keeping the signals that a failing write raises away from the host.
//
// On POSIX systems a write to a pipe without a reader raises SIGPIPE, and a
// write past the file-size limit (ulimit -f) raises SIGXFSZ, before the call
// returns its error (EPIPE, EFBIG).  The host may have a handler for them
// (R's longjmps out of the signal handler, through the writer's frames) or
// none (the process ends).  While a WriteSignalScope lives, the calling
// thread holds those two signals back; the ones the writes raised are then
// discarded, so each failure arrives as an ordinary error code.
#ifndef TABWEAVE_PLATFORM_WRITE_SIGNALS_H
#define TABWEAVE_PLATFORM_WRITE_SIGNALS_H

namespace tabweave {
namespace platform {

class WriteSignalScope {
 public:
  WriteSignalScope() noexcept;
  ~WriteSignalScope();
  WriteSignalScope(const WriteSignalScope&) = delete;
  WriteSignalScope& operator=(const WriteSignalScope&) = delete;

 private:
  // The thread's previous signal mask and what was already pending, in the
  // platform's own form.
  alignas(16) unsigned char saved_mask_[256];
  bool pipe_pending_before_ = false;
  bool size_pending_before_ = false;
};

}  // namespace platform
}  // namespace tabweave

#endif
