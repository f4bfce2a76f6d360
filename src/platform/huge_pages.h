// Transparent-huge-page advice for large buffers that are filled once, front
// to back, in fresh memory.
//
// With 4 KiB pages every 4 KiB of a new buffer costs a page fault, which in a
// virtual machine is dearer than the work that fills the page.  Huge pages
// cut the faults 512-fold.  Only advice: where the system has them off (or
// always on) nothing changes, and the memory stays the allocator's.
#ifndef TABWEAVE_PLATFORM_HUGE_PAGES_H
#define TABWEAVE_PLATFORM_HUGE_PAGES_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/memory.h"

namespace tabweave {

inline constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;
// Smaller buffers are left alone: they may share pages with other data.
inline constexpr size_t MIN_HUGE_PAGE_BUFFER = 2 * HUGE_PAGE_SIZE;

// Advises the whole huge pages inside [data, data + size) when size is at
// least MIN_HUGE_PAGE_BUFFER.
void advise_huge_pages(void* data, size_t size) noexcept;

// Allocator for large arrays of cell data (std::vector<T, HugePageAllocator<T>>).
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > (SIZE_MAX - HUGE_PAGE_SIZE) / sizeof(T)) throw std::bad_alloc();
    const size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (is_huge(n)) {
      // Whole, aligned huge pages: the edges of a plain allocation would
      // still fault page by page.
      const size_t rounded = (bytes + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
      p = platform::allocate_aligned(rounded, HUGE_PAGE_SIZE);
      if (p != nullptr) advise_huge_pages(p, rounded);
    } else {
      p = std::malloc(bytes);
    }
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  // The same count as allocate, so the same choice of heap.
  void deallocate(T* p, size_t n) noexcept {
    if (is_huge(n)) {
      platform::free_aligned(p);
    } else {
      std::free(p);
    }
  }

  static bool is_huge(size_t n) noexcept { return n * sizeof(T) >= MIN_HUGE_PAGE_BUFFER; }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const HugePageAllocator<U>&) const noexcept { return false; }
};

}  // namespace tabweave

#endif
