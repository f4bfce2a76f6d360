// Growable byte buffer used for every piece of output the writer builds.
//
// The hot paths (cell encoding, escaping, compression output) append whole
// byte strings, so `append` is inline and only checks capacity.  Storage is a
// malloc/realloc block: growing a large buffer with realloc lets the C library
// remap pages instead of copying them, which matters because touching fresh
// memory is the expensive part of writing big sheets.
#ifndef TABWEAVE_COMMON_BYTE_BUFFER_H
#define TABWEAVE_COMMON_BYTE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace tabweave {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  explicit ByteBuffer(size_t capacity) { reserve(capacity); }

  ByteBuffer(ByteBuffer&& other) noexcept
      : storage_(std::move(other.storage_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = 0;
    other.capacity_ = 0;
  }
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      storage_ = std::move(other.storage_);
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.size_ = 0;
      other.capacity_ = 0;
    }
    return *this;
  }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  uint8_t* data() noexcept { return storage_.get(); }
  const uint8_t* data() const noexcept { return storage_.get(); }
  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  size_t free_space() const noexcept { return capacity_ - size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept {
    return std::string_view(reinterpret_cast<const char*>(storage_.get()), size_);
  }

  // Capacity becomes at least `capacity`; never shrinks.
  void reserve(size_t capacity);

  // At least `min_free` bytes free after the call.  Grows by at least
  // doubling so that a run of appends costs amortised constant time.
  void ensure_free(size_t min_free) {
    if (capacity_ - size_ < min_free) grow_for(min_free);
  }

  void append(const void* bytes, size_t n) {
    if (n == 0) return;
    ensure_free(n);
    std::memcpy(storage_.get() + size_, bytes, n);
    size_ += n;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  void push_back(uint8_t byte) {
    ensure_free(1);
    storage_.get()[size_++] = byte;
  }

  // Write directly into the free space, then declare how much was written.
  uint8_t* free_begin() noexcept { return storage_.get() + size_; }
  void commit(size_t n) noexcept { size_ += n; }

  void clear() noexcept { size_ = 0; }
  // Drops the first `n` bytes, keeping the rest in order.
  void erase_front(size_t n) noexcept;

 private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
  };
  void grow_for(size_t min_free);

  std::unique_ptr<uint8_t, FreeDeleter> storage_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tabweave

#endif
