// Text cells handed over one chunk of rows at a time.
//
// A text column of a large table is not copied, nor indexed cell by cell,
// before the write: the host describes the cells of one chunk's rows (where
// each cell's bytes are and how far they can be trusted) just before the
// chunk is encoded, into storage that is reused for later chunks.  Memory
// for text then depends on the chunk size and the chunks in flight, not on
// the row count.
#ifndef TABWEAVE_COMMON_CHUNK_TEXT_H
#define TABWEAVE_COMMON_CHUNK_TEXT_H

#include <cstddef>
#include <cstdint>

#include "common/copy_arena.h"

namespace tabweave {

// How a cell's bytes are to be read.  Unchecked bytes are the host's own
// and may not be UTF-8: the encoder checks them and writes an empty text
// when they are not (the host has counted and reported those cells).
enum class TextForm : uint8_t { Missing, Utf8, Unchecked };

// One text cell: 16 bytes, whatever the text's length.
struct TextPiece {
  const char* data = nullptr;
  uint32_t size = 0;
  TextForm form = TextForm::Missing;
};
static_assert(sizeof(TextPiece) <= 16, "a text piece is meant to stay 16 bytes");

// The described cells of one chunk: for the column with text slot t, row r
// (first_row <= r < first_row + rows) is at pieces[t * stride + r - first_row].
struct ChunkText {
  uint64_t first_row = 0;
  uint64_t rows = 0;
  size_t stride = 0;
  const TextPiece* pieces = nullptr;

  const TextPiece& at(size_t slot, uint64_t row) const noexcept {
    return pieces[slot * stride + static_cast<size_t>(row - first_row)];
  }
};

// What the host implements: describes the cells of rows [first_row,
// end_row) of every column it feeds, in text-slot order, column t's at
// pieces[t * stride ...].  Called only on the thread that runs the write, and
// only for storage no encoder reads at the time.  Bytes the host cannot
// lend for the chunk's lifetime (converted text, or text it makes on
// demand) are copied into `copies`, which is emptied before each call.  May
// throw; the write then stops.
class TextFeed {
 public:
  virtual ~TextFeed() = default;
  virtual size_t column_count() const noexcept = 0;
  virtual void describe(uint64_t first_row, uint64_t end_row, TextPiece* pieces, size_t stride,
                        CopyArena& copies) = 0;
};

}  // namespace tabweave

#endif
