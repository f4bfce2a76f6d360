// The storage a run of chunks describes fed text into: one slot per chunk
// that may be described and not yet encoded, each handed to a chunk by the
// pipeline and reused once that chunk is encoded, so that its size depends
// on the chunk size and the chunks in flight, never on the row count.
#ifndef TABWEAVE_PIPELINE_FED_TEXT_SLOTS_H
#define TABWEAVE_PIPELINE_FED_TEXT_SLOTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/chunk_text.h"
#include "common/copy_arena.h"

namespace tabweave {

class FedTextSlots {
 public:
  // `feed` null: a job without fed text, whose slots stay empty.
  FedTextSlots(TextFeed* feed, size_t slot_count, uint64_t rows_per_chunk);

  // On the writing thread: has the feed describe rows [first_row, end_row)
  // into `slot`, whose previous chunk must be encoded by then.  The slot's
  // storage is allocated on its first use and reused after.
  void describe(size_t slot, uint64_t first_row, uint64_t end_row);

  // Bytes the slots hold: their pieces and copies.
  size_t bytes() const noexcept;

  // The slot's described text for an encoder; null without a feed.
  const ChunkText* view(size_t slot) const noexcept {
    return feed_ == nullptr ? nullptr : &slots_[slot].view;
  }

 private:
  struct Slot {
    std::vector<TextPiece> pieces;
    CopyArena copies;
    ChunkText view;
  };
  TextFeed* feed_;
  uint64_t rows_per_chunk_;
  std::vector<Slot> slots_;
};

}  // namespace tabweave

#endif
