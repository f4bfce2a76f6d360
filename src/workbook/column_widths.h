// Column widths: an estimate of what each column needs to show its header
// and its longest cell without cutting them off, and the cols element that
// gives a sheet its widths.
//
// Widths are in the applications' unit, the width of one digit of the
// default font.  The estimate comes from the cell values themselves in one
// cheap pass per column (byte counts of text, the extremes of numbers); no
// cell text is built for it beyond a small sample of numbers.
#ifndef TABWEAVE_WORKBOOK_COLUMN_WIDTHS_H
#define TABWEAVE_WORKBOOK_COLUMN_WIDTHS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "common/column.h"
#include "workbook/style_registry.h"

namespace tabweave {

// The widest column the applications accept.
inline constexpr double MAX_COLUMN_WIDTH = 255;
// Estimated widths stop here: a longer text is better read in its cell than
// in a column wider than the screen.
inline constexpr uint32_t MAX_AUTO_CHARS = 60;
// A number in the General format is shown with at most this many
// characters; longer ones are rounded or switched to exponent form.
inline constexpr uint32_t GENERAL_NUMBER_CHARS = 12;

// Characters `text` (UTF-8) takes on screen: wide East Asian characters and
// those beyond the basic plane count two.  Counting stops at `cap`.
uint32_t text_display_chars(std::string_view text, uint32_t cap) noexcept;

// Characters the longest cell of `column` takes as written in the General
// format, at most `cap`.  Missing cells count with `missing_text`, the text
// written for them.
uint32_t longest_cell_chars(const Column& column, std::string_view missing_text, uint32_t cap);

// How the header row looks: bold text is wider, and a filter button covers
// the right end of each header cell.
struct HeaderLook {
  bool bold = false;
  bool filter_button = false;
};

// The width for a column whose header takes `header_chars` characters and
// whose longest cell takes `content_chars`, with room for the cell margins;
// between a narrow minimum and MAX_AUTO_CHARS.
double auto_column_width(uint32_t header_chars, uint32_t content_chars, const HeaderLook& look);

// Widths for every column of a sheet (as many as the longer of `header`
// and `columns`) from the header texts and the cells.  A column shown with
// a date, date-time or duration format gets the width of that format's
// text; `styles` tells which format a column's cells use.
std::vector<double> estimate_column_widths(const std::vector<std::string>& header,
                                           const std::vector<Column>& columns,
                                           const StyleRegistry& styles, const HeaderLook& look);

// Appends the cols element for `widths`, one per column in order; a width
// of 0 leaves its column at the application's default.  `hidden` (empty, or
// one flag per column; a column past either list has width 0 and shows)
// hides columns.  Neighbours of equal width and visibility share one col
// element.  Nothing is appended when every column keeps its default.
void append_cols(ByteBuffer& out, const std::vector<double>& widths,
                 const std::vector<bool>& hidden = {});

}  // namespace tabweave

#endif
