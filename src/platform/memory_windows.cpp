// Aligned allocation and huge-page advice (Windows).
#if defined(_WIN32)

#include <malloc.h>

#include "platform/memory.h"

namespace tabweave {
namespace platform {

void* allocate_aligned(size_t bytes, size_t alignment) noexcept {
  return _aligned_malloc(bytes, alignment);
}

void free_aligned(void* block) noexcept { _aligned_free(block); }

// Windows has large pages only as a privileged allocation, never as advice
// for memory already mapped.
void advise_huge_page_range(void*, size_t) noexcept {}

}  // namespace platform
}  // namespace tabweave

#endif
