// Keeps writes working in processes forked after OpenMP started its threads.
//
// A forked child has only the thread that called fork(); GNU OpenMP still
// believes its pool threads exist and waits for them forever at the next
// parallel region.  R forks routinely (parallel::mclapply), so a child
// process runs its writes on the calling thread alone.
#ifndef TABWEAVE_WRITER_FORK_GUARD_H
#define TABWEAVE_WRITER_FORK_GUARD_H

namespace tabweave {

// Registers the fork handler (once per process; also done when the library
// is loaded) and, in a process forked since then, limits OpenMP to one
// thread before the caller reads the thread count.
void apply_fork_guard();

// True in a process forked after the handler was registered.
bool forked_after_guard();

}  // namespace tabweave

#endif
