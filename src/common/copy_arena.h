// Storage for copied bytes that never moves once written, and is reused:
// reset() keeps the blocks for the next round of copies.
#ifndef TABWEAVE_COMMON_COPY_ARENA_H
#define TABWEAVE_COMMON_COPY_ARENA_H

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tabweave {

class CopyArena {
 public:
  CopyArena() = default;
  CopyArena(CopyArena&&) noexcept = default;
  CopyArena& operator=(CopyArena&&) noexcept = default;
  CopyArena(const CopyArena&) = delete;
  CopyArena& operator=(const CopyArena&) = delete;

  // A copy of `bytes` that stays where it is until reset() or destruction.
  std::string_view copy(std::string_view bytes);
  // Forgets every copy; the blocks stay allocated for the next ones.
  void reset() noexcept;
  // Bytes held in blocks.
  size_t capacity() const noexcept;

 private:
  // Blocks are left uninitialised: every byte is written by a copy before
  // it is read.
  struct Release {
    void operator()(char* bytes) const noexcept;
  };
  struct Block {
    std::unique_ptr<char[], Release> bytes;
    size_t size = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks_;
  size_t current_ = 0;  // the block copies go to
};

}  // namespace tabweave

#endif
