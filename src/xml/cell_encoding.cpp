#include "xml/cell_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "xml/column_letters.h"
#include "common/decimal_digits.h"
#include "xml/number_text.h"
#include "xml/text_escape.h"
#include "xml/utf8_validation.h"

namespace tabweave {

namespace {

// Fixed pieces, appended whole.  The closing quote of the "r" attribute is
// the first byte of each kind's remainder.
constexpr char ROW_OPEN[] = "<row r=\"";
constexpr char ROW_OPEN_END[] = "\">";
constexpr char ROW_CLOSE[] = "</row>";
constexpr char CELL_OPEN[] = "<c r=\"";
constexpr char NUMBER_OPEN[] = "\"><v>";
constexpr char NUMBER_CLOSE[] = "</v></c>";
constexpr char FALSE_TAIL[] = "\" t=\"b\"><v>0</v></c>";
constexpr char TRUE_TAIL[] = "\" t=\"b\"><v>1</v></c>";
constexpr char ERROR_TAIL[] = "\" t=\"e\"><v>#DIV/0!</v></c>";
constexpr char TEXT_OPEN[] = "\" t=\"inlineStr\"><is><t>";
constexpr char TEXT_OPEN_PRESERVE[] = "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
constexpr char TEXT_CLOSE[] = "</t></is></c>";
// A formula cell: the formula, then the value it shows until calculated (a
// cached text makes the cell a formula string, t="str").
constexpr char FORMULA_OPEN[] = "\"><f>";
constexpr char FORMULA_TEXT_OPEN[] = "\" t=\"str\"><f>";
constexpr char FORMULA_ARRAY_OPEN[] = "\"><f t=\"array\" ref=\"";
constexpr char FORMULA_TEXT_ARRAY_OPEN[] = "\" t=\"str\"><f t=\"array\" ref=\"";
constexpr char FORMULA_ARRAY_REF_CLOSE[] = "\">";
constexpr char FORMULA_CLOSE[] = "</f>";
constexpr char VALUE_OPEN[] = "<v>";
constexpr char VALUE_CLOSE_CELL[] = "</v></c>";
constexpr char CELL_CLOSE[] = "</c>";

// A row's cells are written by one loop whose span (next byte, end of
// room) stays in registers only if every step of a cell is inlined into
// it.  R builds packages at -O2, where GCC leaves the larger of these
// functions out of line and the span goes through memory at every cell.
#if defined(__GNUC__) || defined(__clang__)
#define TW_ROW_INLINE inline __attribute__((always_inline))
#else
#define TW_ROW_INLINE inline
#endif

template <size_t N>
constexpr size_t length_of(const char (&)[N]) {
  return N - 1;
}

static_assert(length_of(ROW_OPEN) == 8 && length_of(ROW_OPEN_END) == 2 &&
              length_of(ROW_CLOSE) == 6);
static_assert(length_of(CELL_OPEN) == 6 && length_of(NUMBER_OPEN) == 5 &&
              length_of(NUMBER_CLOSE) == 8);
static_assert(length_of(FALSE_TAIL) == 20 && length_of(TRUE_TAIL) == 20 &&
              length_of(ERROR_TAIL) == 26);
static_assert(length_of(TEXT_OPEN) == 23 && length_of(TEXT_OPEN_PRESERVE) == 44 &&
              length_of(TEXT_CLOSE) == 13);

constexpr size_t MAX_LETTERS = 3;
constexpr size_t REF_MAX = length_of(CELL_OPEN) + MAX_LETTERS + U32_DECIMAL_MAX;

// Room for any non-text cell: reference plus the longest remainder (the
// double form; the error tail and the integer form are shorter).
constexpr size_t NUMBER_CELL_MAX =
    REF_MAX + length_of(NUMBER_OPEN) + F64_TEXT_MAX + length_of(NUMBER_CLOSE);
static_assert(NUMBER_CELL_MAX >= REF_MAX + length_of(ERROR_TAIL));
static_assert(F64_TEXT_MAX >= I64_DECIMAL_MAX);

// A number cell with a format: the opening with the "s" attribute is copied
// as one fixed block.
constexpr size_t STYLED_NUMBER_CELL_MAX =
    REF_MAX + Column::STYLE_OPEN_ROOM + F64_TEXT_MAX + length_of(NUMBER_CLOSE);

// Room to ask for before a double cell: the number text overwrites more
// bytes than it keeps.  The _MAX sizes above stay the bounds of the text.
constexpr size_t NUMBER_CELL_ROOM = NUMBER_CELL_MAX - F64_TEXT_MAX + F64_TEXT_SCRATCH;
constexpr size_t STYLED_NUMBER_CELL_ROOM =
    STYLED_NUMBER_CELL_MAX - F64_TEXT_MAX + F64_TEXT_SCRATCH;

constexpr size_t TEXT_HEAD_MAX = REF_MAX + length_of(TEXT_OPEN_PRESERVE);
// A formula cell up to its formula text: reference, format, the array
// opening with its own reference (whose digit block is copied whole).
constexpr size_t FORMULA_HEAD_MAX = REF_MAX + Column::STYLE_OPEN_ROOM +
                                    length_of(FORMULA_TEXT_ARRAY_OPEN) + MAX_LETTERS +
                                    U32_DECIMAL_MAX + 16 + length_of(FORMULA_ARRAY_REF_CLOSE);
// Everything of a formula cell but its formula and cached text.
constexpr size_t FORMULA_FRAME_MAX = FORMULA_HEAD_MAX + length_of(FORMULA_CLOSE) +
                                     length_of(VALUE_OPEN) + F64_TEXT_MAX +
                                     length_of(VALUE_CLOSE_CELL);
// Texts up to this length are written after a single capacity check sized
// for their worst-case escaped form.
constexpr size_t TEXT_RESERVE_ONCE_LIMIT = 4096;

// The sheet row number, rendered once per row and copied into every cell
// as one fixed 16-byte block from two registers (no library call for a
// variable length, and nothing read back from memory); only `size` bytes
// count, the rest is overwritten by what follows.
struct RowText {
  static constexpr size_t COPY_SIZE = 16;
  detail::DigitWords words;
  size_t size;
  explicit RowText(uint32_t sheet_row) noexcept
      : words(detail::digit_words(sheet_row)), size(words.size) {}
  char* put(char* dst) const noexcept {
    std::memcpy(dst, &words.first8, 8);
    std::memcpy(dst + 8, &words.next8, 8);
    return dst + size;
  }
};
static_assert(RowText::COPY_SIZE >= U32_DECIMAL_MAX);

// What put_ref may touch: the opening, the letters and a whole digit block.
constexpr size_t REF_SCRATCH = length_of(CELL_OPEN) + MAX_LETTERS + RowText::COPY_SIZE;
static_assert(REF_SCRATCH <= REF_MAX + length_of(TRUE_TAIL) && REF_SCRATCH <= NUMBER_CELL_MAX &&
              REF_SCRATCH <= TEXT_HEAD_MAX);

template <size_t N>
TW_ROW_INLINE char* put(char* dst, const char (&piece)[N]) noexcept {
  std::memcpy(dst, piece, N - 1);
  return dst + (N - 1);
}

// Needs REF_SCRATCH bytes of room.  The letter branches follow the column
// order of every row, so they predict well.
TW_ROW_INLINE char* put_ref(char* dst, std::string_view letters, const RowText& row) noexcept {
  dst = put(dst, CELL_OPEN);
  const size_t n = letters.size();
  dst[0] = letters[0];
  if (n > 1) {
    dst[1] = letters[1];
    if (n > 2) dst[2] = letters[2];
  }
  return row.put(dst + n);
}

TW_ROW_INLINE char* cursor(ByteBuffer& out) noexcept {
  return reinterpret_cast<char*>(out.free_begin());
}

TW_ROW_INLINE void commit_to(ByteBuffer& out, const char* end) noexcept {
  out.commit(static_cast<size_t>(end - cursor(out)));
}

// Where a row's cells are written: the next free byte and the end of the
// buffer's capacity, held in registers for a whole row.  The buffer hears
// of the bytes once per row instead of once per cell, so no cell waits for
// the previous one's size to go through memory.
struct Span {
  char* at;
  char* end;
};

TW_ROW_INLINE Span span_of(ByteBuffer& out) noexcept {
  char* at = cursor(out);
  return Span{at, at + out.free_space()};
}

// Commits what `span` holds and grows the buffer for `need` more bytes.
Span grow_span(ByteBuffer& out, Span span, size_t need) {
  commit_to(out, span.at);
  out.ensure_free(need);
  return span_of(out);
}

// Room for `need` bytes at span.at.
TW_ROW_INLINE void make_room(ByteBuffer& out, Span& span, size_t need) {
  if (static_cast<size_t>(span.end - span.at) < need) span = grow_span(out, span, need);
}

// The cell's " s=\"N" when its column has a format (the quote that closes
// it starts what follows).  Needs Column::STYLE_OPEN_ROOM bytes of room.
TW_ROW_INLINE char* put_style(char* dst, const Column* column) noexcept {
  if (column == nullptr || column->style_open_size == 0) return dst;
  std::memcpy(dst, column->style_open, Column::STYLE_OPEN_ROOM);
  return dst + (column->style_open_size - Column::STYLE_OPEN_TAIL);
}

// Appends `text` escaped at span.at: directly after one capacity check when
// it is short, run by run through the buffer when it is long, so that it
// does not reserve six times its size.
inline void put_escaped(ByteBuffer& out, Span& span, std::string_view text) {
  if (text.size() <= TEXT_RESERVE_ONCE_LIMIT) {
    make_room(out, span, ESCAPE_MAX_EXPANSION * text.size());
    span.at += escape_text_raw(span.at, text);
    return;
  }
  commit_to(out, span.at);
  escape_text_into(out, text);
  span = span_of(out);
}

// `column` (null for header cells) gives the cell its format.
TW_ROW_INLINE void write_text_cell_in(ByteBuffer& out, Span& span, std::string_view letters,
                               const RowText& row, std::string_view text,
                               const Column* column = nullptr) {
  const bool preserve = needs_space_preserve(text);
  if (text.size() <= TEXT_RESERVE_ONCE_LIMIT) {
    make_room(out, span,
              TEXT_HEAD_MAX + Column::STYLE_OPEN_ROOM + ESCAPE_MAX_EXPANSION * text.size() +
                  length_of(TEXT_CLOSE));
    char* dst = put_style(put_ref(span.at, letters, row), column);
    dst = preserve ? put(dst, TEXT_OPEN_PRESERVE) : put(dst, TEXT_OPEN);
    dst += escape_text_raw(dst, text);
    span.at = put(dst, TEXT_CLOSE);
    return;
  }
  // A long text is escaped through the buffer, run by run, so that it does
  // not reserve six times its size.
  make_room(out, span, TEXT_HEAD_MAX + Column::STYLE_OPEN_ROOM);
  char* dst = put_style(put_ref(span.at, letters, row), column);
  dst = preserve ? put(dst, TEXT_OPEN_PRESERVE) : put(dst, TEXT_OPEN);
  commit_to(out, dst);
  escape_text_into(out, text);
  out.append(TEXT_CLOSE, length_of(TEXT_CLOSE));
  span = span_of(out);
}

void write_text_cell_at(ByteBuffer& out, std::string_view letters, const RowText& row,
                        std::string_view text) {
  Span span = span_of(out);
  write_text_cell_in(out, span, letters, row, text);
  commit_to(out, span.at);
}

// The cell of a missing value: the column's missing text, or no cell when
// it has none.
TW_ROW_INLINE void write_missing(ByteBuffer& out, Span& span, const Column& column,
                          std::string_view letters, const RowText& row) {
  if (!column.missing_text.empty()) {
    write_text_cell_in(out, span, letters, row, column.missing_text, &column);
  }
}

// A number cell holding `x` (finite) with the column's format.
TW_ROW_INLINE void write_number_in(ByteBuffer& out, Span& span, const Column& column,
                            std::string_view letters, const RowText& row, double x) {
  make_room(out, span, STYLED_NUMBER_CELL_ROOM);
  char* dst = put_style(put_ref(span.at, letters, row), &column);
  dst = put(dst, NUMBER_OPEN);
  dst += format_f64_text(dst, x);
  span.at = put(dst, NUMBER_CLOSE);
}

// The cell of a Formula column: the formula with its cached value, the
// cached value alone where there is no formula, or the missing cell.
inline void write_formula_cell_in(ByteBuffer& out, Span& span, const Column& column,
                                  std::string_view letters, uint64_t data_row,
                                  const RowText& row) {
  const size_t cell = static_cast<size_t>(data_row);
  const double number = column.cached_numbers == nullptr ? NAN : column.cached_numbers[cell];
  const bool has_number = std::isfinite(number);
  const bool has_text = !has_number && column.cached_text.size() > cell &&
                        !column.cached_text.is_missing(cell);
  if (column.text.is_missing(cell)) {
    if (has_number) return write_number_in(out, span, column, letters, row, number);
    if (has_text) {
      return write_text_cell_in(out, span, letters, row, column.cached_text.at(cell), &column);
    }
    return write_missing(out, span, column, letters, row);
  }
  const bool array = column.array_flags != nullptr && column.array_flags[cell] != 0 &&
                     column.array_flags[cell] != MISSING_INT32;
  make_room(out, span, FORMULA_HEAD_MAX);
  char* dst = put_style(put_ref(span.at, letters, row), &column);
  if (array) {
    dst = has_text ? put(dst, FORMULA_TEXT_ARRAY_OPEN) : put(dst, FORMULA_ARRAY_OPEN);
    // The array covers the formula's own cell.
    std::memcpy(dst, letters.data(), letters.size());
    dst = row.put(dst + letters.size());
    dst = put(dst, FORMULA_ARRAY_REF_CLOSE);
  } else {
    dst = has_text ? put(dst, FORMULA_TEXT_OPEN) : put(dst, FORMULA_OPEN);
  }
  span.at = dst;
  put_escaped(out, span, column.text.at(cell));
  make_room(out, span, length_of(FORMULA_CLOSE) + length_of(VALUE_OPEN) + F64_TEXT_SCRATCH +
                           length_of(VALUE_CLOSE_CELL));
  dst = put(span.at, FORMULA_CLOSE);
  if (has_number) {
    dst = put(dst, VALUE_OPEN);
    dst += format_f64_text(dst, number);
    span.at = put(dst, VALUE_CLOSE_CELL);
  } else if (has_text) {
    span.at = put(dst, VALUE_OPEN);
    put_escaped(out, span, column.cached_text.at(cell));
    make_room(out, span, length_of(VALUE_CLOSE_CELL));
    span.at = put(span.at, VALUE_CLOSE_CELL);
  } else {
    span.at = put(dst, CELL_CLOSE);
  }
}

// The cell of `column` at `data_row`; everything that decides "no cell" is
// tested before any byte is written.
TW_ROW_INLINE void write_cell_in(ByteBuffer& out, Span& span, const Column& column,
                          std::string_view letters, uint64_t data_row, const RowText& row,
                          const ChunkText* fed) {
  if (data_row >= static_cast<uint64_t>(column.count)) return;
  switch (column.kind) {
    case ColumnKind::Logical: {
      const int32_t v = column.ints[data_row];
      if (v == MISSING_INT32) return write_missing(out, span, column, letters, row);
      make_room(out, span, REF_MAX + Column::STYLE_OPEN_ROOM + length_of(TRUE_TAIL));
      char* dst = put_style(put_ref(span.at, letters, row), &column);
      span.at = v == 0 ? put(dst, FALSE_TAIL) : put(dst, TRUE_TAIL);
      return;
    }
    case ColumnKind::Integer: {
      const int32_t v = column.ints[data_row];
      if (v == MISSING_INT32) return write_missing(out, span, column, letters, row);
      make_room(out, span, STYLED_NUMBER_CELL_MAX);
      char* dst = put_style(put_ref(span.at, letters, row), &column);
      dst = put(dst, NUMBER_OPEN);
      dst += format_i64_decimal(dst, v);
      span.at = put(dst, NUMBER_CLOSE);
      return;
    }
    case ColumnKind::Double: {
      const double x = column.doubles[data_row];
      if (std::isnan(x)) return write_missing(out, span, column, letters, row);
      if (std::isinf(x) && column.infinite_empty) return;
      make_room(out, span, STYLED_NUMBER_CELL_ROOM);
      char* dst = put_style(put_ref(span.at, letters, row), &column);
      if (std::isinf(x)) {
        dst = put(dst, ERROR_TAIL);
      } else {
        dst = put(dst, NUMBER_OPEN);
        dst += format_f64_text(dst, x);
        dst = put(dst, NUMBER_CLOSE);
      }
      span.at = dst;
      return;
    }
    case ColumnKind::Text:
    case ColumnKind::Factor: {
      std::string_view text;
      if (!column.text_at(static_cast<size_t>(data_row), &text)) {
        return write_missing(out, span, column, letters, row);
      }
      write_text_cell_in(out, span, letters, row, text, &column);
      return;
    }
    case ColumnKind::FedText: {
      if (fed == nullptr) return;
      const TextPiece& piece = fed->at(column.text_slot, data_row);
      if (piece.form == TextForm::Missing) return write_missing(out, span, column, letters, row);
      std::string_view text(piece.data, piece.size);
      // Bytes that are not UTF-8 make an empty text, as the host reported.
      if (piece.form == TextForm::Unchecked && !is_utf8(text.data(), text.size())) {
        text = std::string_view();
      }
      write_text_cell_in(out, span, letters, row, text, &column);
      return;
    }
    case ColumnKind::Formula:
      return write_formula_cell_in(out, span, column, letters, data_row, row);
    case ColumnKind::Unsupported:
      return;
  }
}

}  // namespace

void write_row(ByteBuffer& out, uint64_t data_row, uint32_t sheet_row,
               const std::vector<Column>& columns, const ChunkText* fed) {
  const RowText row(sheet_row);
  Span span = span_of(out);
  make_room(out, span, length_of(ROW_OPEN) + RowText::COPY_SIZE + length_of(ROW_OPEN_END));
  char* dst = row.put(put(span.at, ROW_OPEN));
  span.at = put(dst, ROW_OPEN_END);

  const ColumnLetterTable& letters = column_letter_table();
  const size_t n = columns.size();
  for (size_t i = 0; i < n; ++i) {
    write_cell_in(out, span, columns[i], letters[i].view(), data_row, row, fed);
  }

  make_room(out, span, length_of(ROW_CLOSE));
  span.at = put(span.at, ROW_CLOSE);
  commit_to(out, span.at);
}

uint64_t rows_text_bound(const std::vector<Column>& columns, uint64_t row_count) {
  constexpr uint64_t ROW_FRAME_MAX =
      length_of(ROW_OPEN) + U32_DECIMAL_MAX + length_of(ROW_OPEN_END) + length_of(ROW_CLOSE);
  constexpr uint64_t TEXT_FRAME_MAX = TEXT_HEAD_MAX + length_of(TEXT_CLOSE);
  uint64_t bound = row_count * ROW_FRAME_MAX;
  for (const Column& column : columns) {
    const uint64_t cells = std::min<uint64_t>(row_count, column.count > 0 ? column.count : 0);
    // Any cell may be missing and then hold the column's missing text.
    const uint64_t missing_text_max = ESCAPE_MAX_EXPANSION * column.missing_text.size();
    // A styled column's cells, the missing text's too, carry the format.
    const uint64_t style_max = column.style_open_size != 0 ? Column::STYLE_OPEN_ROOM : 0;
    const uint64_t missing_cell_max =
        column.missing_text.empty() ? 0 : TEXT_FRAME_MAX + style_max + missing_text_max;
    switch (column.kind) {
      case ColumnKind::Logical:
      case ColumnKind::Integer:
      case ColumnKind::Double: {
        const uint64_t number_max =
            column.style_open_size != 0 ? STYLED_NUMBER_CELL_MAX : NUMBER_CELL_MAX;
        bound += cells * std::max(number_max, missing_cell_max);
        break;
      }
      case ColumnKind::Text:
        bound += cells * (TEXT_FRAME_MAX + style_max + missing_text_max) +
                 ESCAPE_MAX_EXPANSION * column.text.total_bytes();
        break;
      case ColumnKind::FedText:
        bound += cells * (TEXT_FRAME_MAX + style_max + missing_text_max) +
                 ESCAPE_MAX_EXPANSION * column.text_summary.total_bytes;
        break;
      case ColumnKind::Factor:
        bound += cells * (TEXT_FRAME_MAX + style_max +
                          std::max<uint64_t>(ESCAPE_MAX_EXPANSION * column.text.longest(),
                                             missing_text_max));
        break;
      case ColumnKind::Formula:
        // A cell is its formula with a cached value, or the cached value or
        // the missing text alone.
        bound += cells * (FORMULA_FRAME_MAX + Column::STYLE_OPEN_ROOM + TEXT_FRAME_MAX +
                          missing_text_max) +
                 ESCAPE_MAX_EXPANSION * (column.text.total_bytes() + column.cached_text.total_bytes());
        break;
      case ColumnKind::Unsupported:
        break;
    }
  }
  return bound;
}

void write_cell(ByteBuffer& out, const Column& column, uint64_t column_index,
                uint64_t data_row, uint32_t sheet_row, const ChunkText* fed) {
  Span span = span_of(out);
  write_cell_in(out, span, column, column_letters(column_index), data_row, RowText(sheet_row),
                fed);
  commit_to(out, span.at);
}

void write_text_cell(ByteBuffer& out, uint64_t column_index, uint32_t sheet_row,
                     std::string_view text) {
  write_text_cell_at(out, column_letters(column_index), RowText(sheet_row), text);
}

void write_styled_text_cell(ByteBuffer& out, uint64_t column_index, uint32_t sheet_row,
                            std::string_view text, uint32_t style) {
  if (style == 0) return write_text_cell(out, column_index, sheet_row, text);
  out.ensure_free(REF_SCRATCH);
  commit_to(out, put_ref(cursor(out), column_letters(column_index), RowText(sheet_row)));
  // The text opening starts with the quote that closes this attribute.
  out.append("\" s=\"");
  write_u32_decimal(out, style);
  out.append(needs_space_preserve(text) ? TEXT_OPEN_PRESERVE : TEXT_OPEN);
  escape_text_into(out, text);
  out.append(TEXT_CLOSE, length_of(TEXT_CLOSE));
}

}  // namespace tabweave
