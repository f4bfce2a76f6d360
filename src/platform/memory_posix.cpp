// Aligned allocation and huge-page advice (every system but Windows).
#if !defined(_WIN32)

#include <stdlib.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/memory.h"

namespace tabweave {
namespace platform {

// posix_memalign rather than aligned_alloc: the latter is missing from older
// macOS releases that R still supports.
void* allocate_aligned(size_t bytes, size_t alignment) noexcept {
  void* block = nullptr;
  return posix_memalign(&block, alignment, bytes) == 0 ? block : nullptr;
}

void free_aligned(void* block) noexcept { free(block); }

void advise_huge_page_range(void* begin, size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(begin, size, MADV_HUGEPAGE);
#else
  (void)begin;
  (void)size;
#endif
}

}  // namespace platform
}  // namespace tabweave

#endif
