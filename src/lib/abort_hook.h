// Turns abort requests made by the module's own code into an R error.
#ifndef TABWEAVE_LIB_ABORT_HOOK_H
#define TABWEAVE_LIB_ABORT_HOOK_H

namespace tabweave {

// Records the calling thread as R's main thread, the only one on which the
// abort hook may call R.  Called from the library's init routine.
void remember_r_thread() noexcept;

}  // namespace tabweave

#endif
