// Compressed-output buffers kept from one run of chunks for the next.
//
// By the end of a run its outputs' pages are touched.  Freed, the C library
// may give them back to the system (it unmaps a block above its mmap
// threshold and trims a heap's free top), and the next write would fault
// them in afresh: a cost that shows on small sheets written one after
// another.  Kept here, the next run reuses them instead.  What is kept is
// bounded by one run's window of outputs, each no larger than
// MAX_KEPT_OUTPUT.
#ifndef TABWEAVE_PIPELINE_KEPT_OUTPUTS_H
#define TABWEAVE_PIPELINE_KEPT_OUTPUTS_H

#include <cstddef>
#include <vector>

#include "common/byte_buffer.h"

namespace tabweave {

// Larger outputs (those of single rows of megabytes) are freed, not kept.
inline constexpr size_t MAX_KEPT_OUTPUT = size_t{4} << 20;

// Moves up to `count` kept outputs of at least `capacity` bytes onto the
// end of `into`; kept outputs too small for that are freed.
void take_kept_outputs(std::vector<ByteBuffer>& into, size_t count, size_t capacity);

// Keeps up to `count` of `outputs` (emptied; the largest first) in place
// of what was kept, and frees the rest.  `outputs` is left empty.
void keep_outputs(std::vector<ByteBuffer>& outputs, size_t count);

// Frees what is kept.
void release_kept_outputs();

}  // namespace tabweave

#endif
