// Conditional formats: rules that change how a column's cells look
// depending on their values, written as the worksheet's
// conditionalFormatting elements.
//
// A rule covers one column over every data row of the sheet.  Rules that
// show a style (value comparisons, text matches, top or bottom N) refer to a
// differential format of the style sheet by its index; colour scales and
// data bars carry their colours.  A sheet's rules get priorities 1, 2, ...
// in the order given, so that where two rules set the same thing the first
// one wins, as the spreadsheet applications read priorities.
#ifndef TABWEAVE_WORKBOOK_CONDITIONAL_FORMATS_H
#define TABWEAVE_WORKBOOK_CONDITIONAL_FORMATS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "workbook/style_registry.h"

namespace tabweave {

enum class RuleKind : uint8_t {
  CellValue,     // the value compared with one or two values
  ContainsText,  // the value's text contains a text, ignoring case
  Top,           // among the N (or N percent) highest or lowest values
  ColorScale,    // a colour between two or three colours, by value
  DataBar,       // a bar as long as the value within the column's range
};

enum class Comparison : uint8_t {
  Greater,
  GreaterOrEqual,
  Less,
  LessOrEqual,
  Equal,
  NotEqual,
  Between,     // both bounds included
  NotBetween,
};

// A value cells are compared with: a number (dates as serial numbers), or
// text.
struct RuleValue {
  bool is_text = false;
  double number = 0;
  std::string text;  // UTF-8
};

// Where a colour of a scale sits: the column's lowest or highest value, a
// percentile of its values, or a fixed number.
enum class ScalePointKind : uint8_t { Lowest, Percentile, Number, Highest };

struct ScalePoint {
  ScalePointKind kind = ScalePointKind::Lowest;
  double value = 0;  // the percentile or the number
  Colour colour;
};

struct ConditionalRule {
  uint64_t column = 0;  // 0-based
  RuleKind kind = RuleKind::CellValue;
  // CellValue: the comparison and its values (two for the between forms).
  Comparison comparison = Comparison::Greater;
  std::vector<RuleValue> values;
  // ContainsText: the text, matched literally.
  std::string text;
  // Top: how many values (or what percent of them), from which end.
  uint32_t rank = 10;
  bool bottom = false;
  bool percent = false;
  // CellValue, ContainsText, Top: the differential format shown.
  uint32_t format = 0;
  // ColorScale: two or three points, lowest first; DataBar: its colour.
  std::vector<ScalePoint> points;
  Colour bar_colour;
};

// The most text a formula may hold in one string, in characters.
inline constexpr size_t MAX_FORMULA_STRING_CHARS = 255;

// Appends the conditionalFormatting elements of `rules` over the data rows
// `first_row` to `last_row` (1-based), one element per column in the order
// its first rule comes.  Nothing when there are no rules or no rows
// (first_row > last_row).
void append_conditional_formats(ByteBuffer& out, const std::vector<ConditionalRule>& rules,
                                uint32_t first_row, uint32_t last_row);

// `text` as a string inside a formula: in quotes, each quote doubled.
// With `literal`, the wildcards of the text functions (* ? ~) are marked
// with "~" so that they match themselves.
std::string formula_string(std::string_view text, bool literal);

}  // namespace tabweave

#endif
