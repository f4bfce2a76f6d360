/*
 * Keeps text cells as pointers with sizes, and renders a column's number-cell opening. For a
 * copied cell, push takes room from copy_room, fills it, then records it through push_borrowed.
 */
#include "common/column.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "common/decimal_digits.h"

namespace tabweave {

namespace {

// Copies beyond the reserved block go to blocks of at least this size, so
// that many small cells do not each cost an allocation.
constexpr size_t MIN_BLOCK_BYTES = size_t{64} << 10;

}  // namespace

void TextCells::reserve(size_t cells, size_t copied_bytes) {
  starts_.reserve(cells);
  sizes_.reserve(cells);
  if (copied_bytes > 0) blocks_.push_back(make_block(copied_bytes));
}

TextCells::Block TextCells::make_block(size_t size) {
  return Block{std::unique_ptr<char[], BlockRelease>(std::allocator<char>().allocate(size),
                                                     BlockRelease{size}),
               size, 0};
}

char* TextCells::copy_room(size_t n) {
  // Tries only the last block; space left in earlier ones stays unused. With 10 bytes left, a
  // 20-byte text opens a 65536-byte block, a 100000-byte text one of its own size.
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < n) {
    blocks_.push_back(make_block(std::max(n, MIN_BLOCK_BYTES)));
  }
  Block& block = blocks_.back();
  char* room = block.bytes.get() + block.used;
  block.used += n;
  return room;
}

void TextCells::push(std::string_view text) {
  if (text.size() > MAX_CELL_BYTES) throw std::length_error("text cell of 4 GiB or more");
  // Empty text needs no room, but is still recorded as present: push_borrowed stores EMPTY,
  // because a null start means missing.
  if (text.empty()) {
    push_borrowed(text);
    return;
  }
  char* copy = copy_room(text.size());
  std::memcpy(copy, text.data(), text.size());
  push_borrowed(std::string_view(copy, text.size()));
}

void Column::set_style(uint32_t xf) {
  if (xf > MAX_STYLE) throw std::out_of_range("cell format index too large");
  style = xf;
  style_open_size = 0;
  std::memset(style_open, 0, sizeof style_open);
  if (xf == 0) return;
  // At most 5 + 5 digits + 5 = 15 bytes, within STYLE_OPEN_ROOM; MAX_STYLE keeps the index to five
  // digits.
  constexpr std::string_view open = "\" s=\"";
  constexpr std::string_view close = "\"><v>";
  char* dst = style_open;
  std::memcpy(dst, open.data(), open.size());
  dst += open.size();
  dst = detail::digits_forward(dst, xf);
  std::memcpy(dst, close.data(), close.size());
  dst += close.size();
  style_open_size = static_cast<uint8_t>(dst - style_open);
}

uint64_t TextCells::total_bytes() const noexcept {
  // Sizes are 32-bit, so their sum needs 64 bits.
  uint64_t total = 0;
  for (const uint32_t size : sizes_) total += size;
  return total;
}

size_t TextCells::longest() const noexcept {
  uint32_t most = 0;
  for (const uint32_t size : sizes_) most = std::max(most, size);
  return most;
}

}  // namespace tabweave
