/*
 * Each slot pairs the pieces a feed fills with a view over them, and describing a new chunk
 * refills both in place, so a view holds only until its slot is described again.
 */
#include "pipeline/fed_text_slots.h"

#include "common/internal_fault.h"

namespace tabweave {

FedTextSlots::FedTextSlots(TextFeed* feed, size_t slot_count, uint64_t rows_per_chunk)
    : feed_(feed), rows_per_chunk_(rows_per_chunk) {
  if (feed_ != nullptr) slots_.resize(slot_count);
}

void FedTextSlots::describe(size_t slot, uint64_t first_row, uint64_t end_row) {
  if (feed_ == nullptr) return;
  if (end_row <= first_row || end_row - first_row > rows_per_chunk_ || slot >= slots_.size()) {
    throw InternalFault("fed text slot out of range");
  }
  Slot& s = slots_[slot];
  const auto stride = static_cast<size_t>(rows_per_chunk_);
  // Sized for a full chunk so that a shorter one fits too: 1,000 rows per chunk and 3 columns make
  // 3,000 pieces.
  if (s.pieces.empty()) s.pieces.resize(stride * feed_->column_count());
  s.copies.reset();
  // Cleared before the feed runs, so that an exception from it leaves no view of the previous
  // chunk.
  s.view = ChunkText{};
  feed_->describe(first_row, end_row, s.pieces.data(), stride, s.copies);
  s.view.first_row = first_row;
  s.view.rows = end_row - first_row;
  s.view.stride = stride;
  s.view.pieces = s.pieces.data();
}

size_t FedTextSlots::bytes() const noexcept {
  size_t total = 0;
  for (const Slot& slot : slots_) {
    total += slot.pieces.capacity() * sizeof(TextPiece) + slot.copies.capacity();
  }
  return total;
}

}  // namespace tabweave
