/*
 * Grows the buffer's block and drops leading bytes; grow_for picks a capacity without letting
 * size_t wrap, and reserve performs the reallocation.
 */
#include "common/byte_buffer.h"

#include <limits>
#include <new>

namespace tabweave {

void ByteBuffer::reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(storage_.get(), capacity);
  if (grown == nullptr) throw std::bad_alloc();
  // A successful realloc has already disposed of the old block, so its pointer is released, not
  // freed again.
  storage_.release();
  storage_.reset(static_cast<uint8_t*>(grown));
  capacity_ = capacity;
}

void ByteBuffer::grow_for(size_t min_free) {
  const size_t max = std::numeric_limits<size_t>::max();
  if (min_free > max - size_) throw std::bad_alloc();
  size_t wanted = size_ + min_free;
  size_t doubled = capacity_ > max / 2 ? max : capacity_ * 2;
  reserve(wanted > doubled ? wanted : doubled);
}

void ByteBuffer::erase_front(size_t n) noexcept {
  if (n >= size_) {
    size_ = 0;
    return;
  }
  std::memmove(storage_.get(), storage_.get() + n, size_ - n);
  size_ -= n;
}

}  // namespace tabweave
