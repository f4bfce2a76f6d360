#include "common/copy_arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tabweave {

namespace {

// Many small copies share a block of at least this size.
constexpr size_t MIN_BLOCK_BYTES = size_t{64} << 10;

}  // namespace

void CopyArena::Release::operator()(char* bytes) const noexcept { std::free(bytes); }

std::string_view CopyArena::copy(std::string_view bytes) {
  if (bytes.empty()) return std::string_view();
  // Reused blocks too small for this copy are passed over, not split.
  while (current_ < blocks_.size() &&
         blocks_[current_].size - blocks_[current_].used < bytes.size()) {
    ++current_;
  }
  if (current_ == blocks_.size()) {
    const size_t size = std::max(bytes.size(), MIN_BLOCK_BYTES);
    char* fresh = static_cast<char*>(std::malloc(size));
    if (fresh == nullptr) throw std::bad_alloc();
    Block block;
    block.bytes.reset(fresh);
    block.size = size;
    blocks_.push_back(std::move(block));
  }
  Block& block = blocks_[current_];
  char* at = block.bytes.get() + block.used;
  std::memcpy(at, bytes.data(), bytes.size());
  block.used += bytes.size();
  return std::string_view(at, bytes.size());
}

void CopyArena::reset() noexcept {
  for (Block& block : blocks_) block.used = 0;
  current_ = 0;
}

size_t CopyArena::capacity() const noexcept {
  size_t total = 0;
  for (const Block& block : blocks_) total += block.size;
  return total;
}

}  // namespace tabweave
