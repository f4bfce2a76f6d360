/*
 * Rounds a buffer's start up and its end down to huge page boundaries, so that the advice never
 * reaches memory outside it.
 */
#include "platform/huge_pages.h"

#include <cstdint>

#include "platform/memory.h"

namespace tabweave {

void advise_huge_pages(void* data, size_t size) noexcept {
  if (data == nullptr || size < MIN_HUGE_PAGE_BUFFER) return;
  const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
  // 4 MiB starting at address 1 MiB leave 2 MiB to 4 MiB, one page.
  const uintptr_t first = (begin + HUGE_PAGE_SIZE - 1) & ~uintptr_t{HUGE_PAGE_SIZE - 1};
  const uintptr_t end = (begin + size) & ~uintptr_t{HUGE_PAGE_SIZE - 1};
  if (end > first) platform::advise_huge_page_range(reinterpret_cast<void*>(first), end - first);
}

}  // namespace tabweave
