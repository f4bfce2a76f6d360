// Aligned allocation and huge-page advice.
#ifndef TABWEAVE_PLATFORM_MEMORY_H
#define TABWEAVE_PLATFORM_MEMORY_H

#include <cstddef>

namespace tabweave {
namespace platform {

// `bytes` of memory aligned to `alignment` (a power of two, at least the
// size of a pointer), or nullptr.  Released only by free_aligned: Windows
// keeps aligned blocks in a heap of their own.
void* allocate_aligned(size_t bytes, size_t alignment) noexcept;
void free_aligned(void* block) noexcept;

// Asks for transparent huge pages on [begin, begin + size), a range of whole
// huge pages.  Only advice: a no-op where the system has no such advice.
void advise_huge_page_range(void* begin, size_t size) noexcept;

}  // namespace platform
}  // namespace tabweave

#endif
