// The converted input column.
//
// Logical, integer and double columns, and a factor's codes, are borrowed
// read-only views of the host's storage (never copied); text cells point at
// the host's strings or at copies they own.  The host layer fills these
// records; everything downstream only reads them, from several threads at
// once.
#ifndef TABWEAVE_COMMON_COLUMN_H
#define TABWEAVE_COMMON_COLUMN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/huge_pages.h"

namespace tabweave {

// Missing marker shared by logical and integer storage (R's NA_INTEGER).
inline constexpr int32_t MISSING_INT32 = INT32_MIN;

// A factor is integer codes into its levels: its cells share one copy of
// each level's text instead of holding one per row.  A formula column's
// cells are formulas with the values they show until they are calculated.
// A fed text column holds no cells: the host describes them chunk by chunk
// while the sheet is written (common/chunk_text.h).
enum class ColumnKind : uint8_t {
  Logical,
  Integer,
  Double,
  Text,
  Factor,
  Formula,
  FedText,
  Unsupported
};

// What the writer needs to know of a fed text column before its cells:
// the bytes of all present cells in UTF-8 (for the sheet's size bound and
// chunk plan), the display width of the widest cell, counted up to a cap,
// whether any cell is missing (for column widths), whether any present
// cell has no UTF-8 form (when none has, its bytes need no second check),
// and whether any cell's UTF-8 form is a conversion of its bytes.
struct TextSummary {
  uint64_t total_bytes = 0;
  uint32_t widest_chars = 0;
  bool any_missing = false;
  bool any_invalid = false;
  bool any_converted = false;
};

// The text cells of one column: where each present cell's bytes start and
// how many there are (a missing cell has no start).  Cells either point at
// text the caller keeps alive for as long as the cells are used (the host's
// own strings, which are immutable and held by the call's arguments), or at
// copies kept here in blocks that never move.  Pointing instead of copying
// saves a pass over all text and the fresh memory it would fill; a block
// store keeps pointers valid however many copies are added.
class TextCells {
 public:
  // A cell holds less than 4 GiB: the host's strings stay below 2 GiB.
  static constexpr size_t MAX_CELL_BYTES = UINT32_MAX;

  TextCells() = default;
  TextCells(TextCells&&) noexcept = default;
  TextCells& operator=(TextCells&&) noexcept = default;
  TextCells(const TextCells&) = delete;
  TextCells& operator=(const TextCells&) = delete;

  // Room for `cells` cells, and one block for `copied_bytes` bytes of copies,
  // so that filling them never reallocates.
  void reserve(size_t cells, size_t copied_bytes);
  // Copies the text.  Throws std::length_error past MAX_CELL_BYTES.
  void push(std::string_view text);
  // Keeps only a pointer: `text` must outlive the cells and be shorter than
  // MAX_CELL_BYTES.  Cannot fail once `reserve` made room.
  void push_borrowed(std::string_view text) {
    starts_.push_back(text.empty() ? EMPTY : text.data());
    sizes_.push_back(static_cast<uint32_t>(text.size()));
  }
  void push_missing() {
    starts_.push_back(nullptr);
    sizes_.push_back(0);
  }

  size_t size() const noexcept { return starts_.size(); }
  // Bytes of all present cells together (one pass over the sizes).
  uint64_t total_bytes() const noexcept;
  // Bytes of the longest cell.
  size_t longest() const noexcept;
  bool is_missing(size_t i) const noexcept { return starts_[i] == nullptr; }
  std::string_view at(size_t i) const noexcept {
    return starts_[i] == nullptr ? std::string_view() : std::string_view(starts_[i], sizes_[i]);
  }

 private:
  static constexpr const char* EMPTY = "";
  // Copy blocks are left uninitialised (every byte is written by a copy
  // before it is read), unlike make_unique<char[]>, which zero-fills them.
  struct BlockRelease {
    size_t size;
    void operator()(char* bytes) const noexcept { std::allocator<char>().deallocate(bytes, size); }
  };
  struct Block {
    std::unique_ptr<char[], BlockRelease> bytes;
    size_t size = 0;
    size_t used = 0;
  };
  static Block make_block(size_t size);
  char* copy_room(size_t n);

  // One entry per row: large, and filled once in fresh memory.
  std::vector<const char*, HugePageAllocator<const char*>> starts_;
  std::vector<uint32_t, HugePageAllocator<uint32_t>> sizes_;
  std::vector<Block> blocks_;
};

struct Column {
  // Room for a number cell's opening with its format, " s=\"N\"><v>", for
  // every format index below MAX_STYLE.
  static constexpr size_t STYLE_OPEN_ROOM = 16;
  static constexpr uint32_t MAX_STYLE = 99999;
  static constexpr uint8_t STYLE_OPEN_TAIL = 5;

  ColumnKind kind = ColumnKind::Unsupported;
  int64_t count = 0;                 // element count: rows this column offers
  const int32_t* ints = nullptr;     // Logical, Integer, Factor codes (borrowed)
  const double* doubles = nullptr;   // Double (borrowed)
  TextCells text;                    // Text cells; a Factor's levels
  // Written as a text cell in place of each missing value (borrowed; it
  // outlives the column).  Empty: a missing value has no cell.
  std::string_view missing_text;
  // A Formula column: `text` holds each cell's formula without its "="
  // (missing: the cell is its cached value alone), and the value the cell
  // shows until an application calculates it, a number in `cached_numbers`
  // (borrowed, NaN or null: none) or else a text in `cached_text` (empty,
  // or one cell per row, missing: none).  A non-zero `array_flags` entry
  // (borrowed; null: none) makes the formula an array formula over its own
  // cell.
  const double* cached_numbers = nullptr;
  TextCells cached_text;
  const int32_t* array_flags = nullptr;
  // A link per row (empty, or one cell per row, missing: none), written in
  // the sheet's hyperlink list over the row's cell: a URL, or "#" and a
  // place in the workbook.
  TextCells link_targets;
  // A FedText column: which of the sheet's fed columns it is (the order of
  // its TextFeed), and its summary.
  size_t text_slot = 0;
  TextSummary text_summary;
  // The column's cell format (an index into the workbook's formats; 0, the
  // plain format, writes no "s" attribute) and the opening a number cell
  // copies, rendered once here so that no cell formats the index; text and
  // formula cells copy it less its last STYLE_OPEN_TAIL bytes ("><v>").
  uint32_t style = 0;
  uint8_t style_open_size = 0;
  char style_open[STYLE_OPEN_ROOM] = {};
  // An infinite value of a date, time or duration column has no meaning in
  // its format: no cell instead of the error cell other numbers get.
  bool infinite_empty = false;

  // Gives every cell of this column the format `xf`.  Throws
  // std::out_of_range above MAX_STYLE.
  void set_style(uint32_t xf);

  // Sets *out to the text of row `row` (below `count`) of a Text or Factor
  // column; false when the cell is missing.  A factor code outside
  // 1..levels, or one naming a missing level, gives a missing cell.
  bool text_at(size_t row, std::string_view* out) const noexcept {
    size_t cell = row;
    if (kind == ColumnKind::Factor) {
      const int32_t code = ints[row];
      if (code < 1 || static_cast<size_t>(code) > text.size()) return false;
      cell = static_cast<size_t>(code - 1);
    }
    if (text.is_missing(cell)) return false;
    *out = text.at(cell);
    return true;
  }

  static Column logical(const int32_t* values, int64_t n) {
    Column c;
    c.kind = ColumnKind::Logical;
    c.count = n;
    c.ints = values;
    return c;
  }
  static Column integer(const int32_t* values, int64_t n) {
    Column c;
    c.kind = ColumnKind::Integer;
    c.count = n;
    c.ints = values;
    return c;
  }
  static Column real(const double* values, int64_t n) {
    Column c;
    c.kind = ColumnKind::Double;
    c.count = n;
    c.doubles = values;
    return c;
  }
  static Column of_text(TextCells cells) {
    Column c;
    c.kind = ColumnKind::Text;
    c.count = static_cast<int64_t>(cells.size());
    c.text = std::move(cells);
    return c;
  }
  static Column fed_text(int64_t n, size_t slot, const TextSummary& summary) {
    Column c;
    c.kind = ColumnKind::FedText;
    c.count = n;
    c.text_slot = slot;
    c.text_summary = summary;
    return c;
  }
  // A level may itself be missing: its cells are then missing too.
  static Column factor(const int32_t* codes, int64_t n, TextCells levels) {
    Column c;
    c.kind = ColumnKind::Factor;
    c.count = n;
    c.ints = codes;
    c.text = std::move(levels);
    return c;
  }
  // `formulas` one per row; `cached_text` empty or one per row.
  static Column formula(TextCells formulas, const double* cached_numbers, TextCells cached_text,
                        const int32_t* array_flags) {
    Column c;
    c.kind = ColumnKind::Formula;
    c.count = static_cast<int64_t>(formulas.size());
    c.text = std::move(formulas);
    c.cached_numbers = cached_numbers;
    c.cached_text = std::move(cached_text);
    c.array_flags = array_flags;
    return c;
  }
  static Column unsupported(int64_t n) {
    Column c;
    c.kind = ColumnKind::Unsupported;
    c.count = n;
    return c;
  }
};

}  // namespace tabweave

#endif
