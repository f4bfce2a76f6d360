// Character columns written without a copy or an index of their cells: R's
// strings are described to the writer one chunk of rows at a time, on R's
// thread, while the worker threads encode earlier chunks.
//
// Why this is safe without calling R from a worker: a column's element
// array is taken on R's thread, the vectors are reachable from the call's
// arguments for the whole call, and R's collector never moves an object, so
// the bytes of every string stay where they are; workers read only those
// bytes, through the pieces described here.  R's own accessors (the text,
// length and encoding of a string) run only here, on R's thread.  Text R
// has to convert (latin1, or native text in a locale that is not UTF-8) is
// converted by R here and copied into the chunk's storage; workers check
// the rest for valid UTF-8 as they escape it, unless the column's summary,
// which read the same strings, found every one valid.
//
// ALTREP vectors: one whose elements already exist as an array
// (DATAPTR_OR_NULL gives it: a materialised or wrapped vector) is lent like
// any other.  One that makes its elements on demand (deferred strings such
// as as.character(1:n), or another package's lazily read text) is not
// materialised as a whole: it is read element by element, chunk by chunk,
// and each element's bytes are copied for the chunk, so nothing depends on
// an element the vector may make afresh and drop again.
#ifndef TABWEAVE_LIB_FED_STRINGS_H
#define TABWEAVE_LIB_FED_STRINGS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/chunk_text.h"
#include "common/column.h"
#include "lib/r_api.h"
#include "lib/text_reading.h"

namespace tabweave {

class StringFeed final : public TextFeed {
 public:
  // The first `count` elements of the character vector `strings` as the
  // next fed column (NA: missing), summarised with what they held
  // (`findings` may be null).  Calls R under unwind_protect.
  Column add(SEXP strings, R_xlen_t count, TextFindings* findings);

  size_t column_count() const noexcept override { return sources_.size(); }
  // Calls R under unwind_protect: on R's thread only.
  void describe(uint64_t first_row, uint64_t end_row, TextPiece* pieces, size_t stride,
                CopyArena& copies) override;

 private:
  struct Source {
    SEXP strings = nullptr;
    const SEXP* elements = nullptr;  // null: read element by element
    R_xlen_t count = 0;
    // Every string the array lends is known to be UTF-8.
    bool lent_checked = false;
    // Every string is lent: none needs converting.
    bool all_lent = false;
  };
  // A string lent before, found again by its address (string_slot) without
  // asking R for its bytes, length and encoding once more.
  struct LentString {
    SEXP element = nullptr;
    const char* data = nullptr;
    uint32_t size = 0;
  };
  static constexpr size_t LENT_STRING_SLOTS = 512;

  std::vector<Source> sources_;
  std::vector<LentString> lent_;
  bool native_translates_ = false;
};

}  // namespace tabweave

#endif
