#include "workbook/column_widths.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>

#include "workbook/double_extremes.h"
#include "xml/column_letters.h"
#include "xml/number_text.h"

namespace tabweave {

namespace {

// The texts of the date and time formats: "2024-01-31",
// "2024-01-31 12:34:56" and "123:45:00" (hours past 24 kept).
constexpr uint32_t DATE_CHARS = 10;
constexpr uint32_t DATE_TIME_CHARS = 19;
constexpr uint32_t DURATION_CHARS = 9;

// "#DIV/0!", the cell of an infinite number.
constexpr uint32_t ERROR_CELL_CHARS = 7;
// "FALSE", the longer of the two boolean texts.
constexpr uint32_t BOOLEAN_CHARS = 5;
// Doubles whose digits are formatted to learn how many decimals they show.
constexpr size_t DOUBLE_SAMPLE = 512;

// Bold digits and letters are about a tenth wider than plain ones.
constexpr double BOLD_FACTOR = 1.1;
// The filter button covers about this much of the header cell's right end.
constexpr double FILTER_BUTTON_CHARS = 2.5;
// Cell margins, so that the longest text does not touch the grid line.
constexpr double MARGIN_CHARS = 1.5;
constexpr double MIN_AUTO_WIDTH = 4;
// Widths are rounded up to quarters: short decimal text, no visible loss.
constexpr double WIDTH_STEP = 0.25;

// Characters of a finite double as the General format shows it: whole
// numbers without the ".0" the cell text carries, exponents with their
// sign ("1e16" shows as "1E+16").
uint32_t number_chars(double value) {
  char text[F64_TEXT_SCRATCH];
  const std::string_view shown(text, format_f64_text(text, value));
  const size_t exponent = shown.find('e');
  if (exponent != std::string_view::npos) {
    const bool signed_exponent = shown[exponent + 1] == '-';
    return static_cast<uint32_t>(shown.size() + (signed_exponent ? 0 : 1));
  }
  const bool whole = shown.size() >= 2 && shown.substr(shown.size() - 2) == ".0";
  return static_cast<uint32_t>(shown.size() - (whole ? 2 : 0));
}

uint32_t integer_chars(const Column& column, bool* missing) {
  int64_t lo = 0;
  int64_t hi = 0;
  bool any = false;
  for (int64_t i = 0; i < column.count; ++i) {
    const int32_t v = column.ints[i];
    if (v == MISSING_INT32) {
      *missing = true;
      continue;
    }
    lo = any ? std::min<int64_t>(lo, v) : v;
    hi = any ? std::max<int64_t>(hi, v) : v;
    any = true;
  }
  if (!any) return 0;
  char text[I64_DECIMAL_MAX];
  return static_cast<uint32_t>(
      std::max(format_i64_decimal(text, lo), format_i64_decimal(text, hi)));
}

uint32_t logical_chars(const Column& column, bool* missing) {
  bool any = false;
  for (int64_t i = 0; i < column.count; ++i) {
    if (column.ints[i] == MISSING_INT32) {
      *missing = true;
    } else {
      any = true;
    }
  }
  return any ? BOOLEAN_CHARS : 0;
}

// The extremes give the widest integer part and sign; a sample of the
// values with decimals gives how many decimals show.
uint32_t double_chars(const Column& column, bool* missing) {
  const DoubleExtremes e =
      scan_double_extremes(column.doubles, static_cast<size_t>(std::max<int64_t>(column.count, 0)));
  if (e.nan) *missing = true;
  uint32_t chars = e.infinite ? ERROR_CELL_CHARS : 0;
  if (e.lo > e.hi) return chars;  // no finite value
  chars = std::max({chars, number_chars(e.lo), number_chars(e.hi)});
  if (e.fraction) {
    const size_t n = static_cast<size_t>(column.count);
    const size_t step = std::max<size_t>(1, n / DOUBLE_SAMPLE);
    for (size_t i = 0; i < n && chars < GENERAL_NUMBER_CHARS; i += step) {
      const double x = column.doubles[i];
      if (std::isfinite(x)) chars = std::max(chars, number_chars(x));
    }
  }
  return std::min(chars, GENERAL_NUMBER_CHARS);
}

// Display characters never exceed bytes, so a cell no longer in bytes than
// the widest so far is skipped without looking at its text.
uint32_t widest_text(const TextCells& cells, size_t n, uint32_t cap, bool* missing) {
  uint32_t widest = 0;
  for (size_t i = 0; i < n && widest < cap; ++i) {
    if (cells.is_missing(i)) {
      *missing = true;
      continue;
    }
    const std::string_view text = cells.at(i);
    if (text.size() > widest) widest = std::max(widest, text_display_chars(text, cap));
  }
  return widest;
}

uint32_t factor_chars(const Column& column, uint32_t cap, bool* missing) {
  // Every level counts, used or not: levels are few, codes are many.
  const uint32_t widest = widest_text(column.text, column.text.size(), cap, missing);
  const size_t levels = column.text.size();
  for (int64_t i = 0; i < column.count && !*missing; ++i) {
    const int32_t code = column.ints[i];
    if (code < 1 || static_cast<size_t>(code) > levels) *missing = true;
  }
  return widest;
}

// A formula column shows its cached values: texts at their width, numbers
// as the General format shows them (a sample, as for double columns).
uint32_t formula_chars(const Column& column, uint32_t cap, bool* missing) {
  bool unused = false;
  uint32_t chars = column.cached_text.size() == 0
                       ? 0
                       : widest_text(column.cached_text, column.cached_text.size(), cap, &unused);
  const size_t n = static_cast<size_t>(column.count);
  if (column.cached_numbers != nullptr) {
    const size_t step = std::max<size_t>(1, n / DOUBLE_SAMPLE);
    for (size_t i = 0; i < n && chars < GENERAL_NUMBER_CHARS; i += step) {
      const double x = column.cached_numbers[i];
      if (std::isfinite(x)) chars = std::max(chars, number_chars(x));
    }
  }
  for (size_t i = 0; i < n && !*missing; ++i) *missing = column.text.is_missing(i);
  return chars;
}

// The characters a date, date-time or duration format shows, or 0 for any
// other code.
uint32_t own_format_chars(std::string_view code) {
  if (code == number_format_code(NumberFormat::Date)) return DATE_CHARS;
  if (code == number_format_code(NumberFormat::DateTime)) return DATE_TIME_CHARS;
  if (code == number_format_code(NumberFormat::Duration)) return DURATION_CHARS;
  return 0;
}

// What a number format code adds to or makes of a number as General shows
// it (`general` characters): its first section (the one for positive
// numbers) read once.  Digit placeholders after the point show decimals, a
// comma groups thousands, literal text and signs show as they are; a code
// of date or time letters without digit placeholders shows about its own
// length, more for month and day names.  An estimate: widths only need to
// be close.
uint32_t custom_format_chars(std::string_view code, uint32_t general) {
  uint32_t literal = 0;
  uint32_t decimals = 0;
  uint32_t date_letters = 0;
  bool digits = false;
  bool grouping = false;
  bool after_point = false;
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else {
        ++literal;
      }
      continue;
    }
    if (c == ';') break;
    switch (c) {
      case '"':
        quoted = true;
        break;
      case '[':  // a colour or condition: not shown
        while (i < code.size() && code[i] != ']') ++i;
        break;
      case '\\':
      case '_':  // the next character, or a space as wide as it
        ++i;
        ++literal;
        break;
      case '*':  // repeats the next character to fill the cell
        ++i;
        break;
      case '0':
      case '#':
      case '?':
        digits = true;
        if (after_point) ++decimals;
        break;
      case '.':
        after_point = true;
        ++literal;
        break;
      case ',':
        grouping = true;
        break;
      case 'y':
      case 'm':
      case 'd':
      case 'h':
      case 's':
      case 'Y':
      case 'M':
      case 'D':
      case 'H':
      case 'S':
        ++date_letters;
        ++literal;
        break;
      default:
        ++literal;
        break;
    }
  }
  if (!digits && date_letters > 0) {
    // "mmmm" and "dddd" show names up to nine letters long.
    const bool names = code.find("mmmm") != std::string_view::npos ||
                       code.find("dddd") != std::string_view::npos;
    return std::min(literal + (names ? 6u : 0u), MAX_AUTO_CHARS);
  }
  const uint32_t groups = grouping ? general / 3 : 0;
  return std::min(general + groups + decimals + literal, MAX_AUTO_CHARS);
}

// A formatted number column: its format's width, or the missing text's
// where a value is missing and that text is wider.
uint32_t formatted_chars(const Column& column, std::string_view code) {
  uint32_t chars = own_format_chars(code);
  if (chars == 0) {
    return custom_format_chars(code,
                               longest_cell_chars(column, column.missing_text, MAX_AUTO_CHARS));
  }
  const uint32_t missing = text_display_chars(column.missing_text, MAX_AUTO_CHARS);
  if (missing <= chars) return chars;
  for (int64_t i = 0; i < column.count; ++i) {
    const bool absent = column.kind == ColumnKind::Double ? std::isnan(column.doubles[i])
                                                          : column.ints[i] == MISSING_INT32;
    if (absent) return missing;
  }
  return chars;
}

}  // namespace

uint32_t text_display_chars(std::string_view text, uint32_t cap) noexcept {
  uint32_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < cap; ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // continues a sequence
    // Lead bytes E3 to ED start U+3000 to U+DFFF: the CJK blocks, kana and
    // Hangul, all shown twice as wide.  Four-byte characters are mostly
    // ideographs and emoji, wide too.
    chars += (byte >= 0xE3 && byte <= 0xED) || byte >= 0xF0 ? 2 : 1;
  }
  return std::min(chars, cap);
}

uint32_t longest_cell_chars(const Column& column, std::string_view missing_text, uint32_t cap) {
  bool missing = false;
  uint32_t chars = 0;
  switch (column.kind) {
    case ColumnKind::Logical:
      chars = logical_chars(column, &missing);
      break;
    case ColumnKind::Integer:
      chars = integer_chars(column, &missing);
      break;
    case ColumnKind::Double:
      chars = double_chars(column, &missing);
      break;
    case ColumnKind::Text:
      chars = widest_text(column.text, static_cast<size_t>(column.count), cap, &missing);
      break;
    case ColumnKind::Factor:
      chars = factor_chars(column, cap, &missing);
      break;
    case ColumnKind::FedText:
      // Measured by the host as it summarised the column, up to MAX_AUTO_CHARS.
      chars = column.text_summary.widest_chars;
      missing = column.text_summary.any_missing;
      break;
    case ColumnKind::Formula:
      // What the cells show before calculation: their cached texts and
      // numbers (a formula without one shows a result of unknown width).
      chars = formula_chars(column, cap, &missing);
      break;
    case ColumnKind::Unsupported:
      break;
  }
  if (missing) chars = std::max(chars, text_display_chars(missing_text, cap));
  return std::min(chars, cap);
}

double auto_column_width(uint32_t header_chars, uint32_t content_chars, const HeaderLook& look) {
  double header = header_chars * (look.bold ? BOLD_FACTOR : 1.0);
  if (look.filter_button) header += FILTER_BUTTON_CHARS;
  const double needed = std::max(header, static_cast<double>(content_chars)) + MARGIN_CHARS;
  const double rounded = std::ceil(needed / WIDTH_STEP) * WIDTH_STEP;
  return std::clamp(rounded, MIN_AUTO_WIDTH, static_cast<double>(MAX_AUTO_CHARS));
}

std::vector<double> estimate_column_widths(const std::vector<std::string>& header,
                                           const std::vector<Column>& columns,
                                           const StyleRegistry& styles, const HeaderLook& look) {
  std::vector<double> widths(std::max(header.size(), columns.size()));
  for (size_t i = 0; i < widths.size(); ++i) {
    const uint32_t header_chars =
        i < header.size() ? text_display_chars(header[i], MAX_AUTO_CHARS) : 0;
    uint32_t content_chars = 0;
    if (i < columns.size()) {
      const Column& column = columns[i];
      const bool number = column.kind == ColumnKind::Double || column.kind == ColumnKind::Integer;
      const std::string_view code =
          number && column.style != 0 ? std::string_view(styles.formats().at(column.style).number)
                                      : std::string_view();
      content_chars = code.empty() || code == "General"
                          ? longest_cell_chars(column, column.missing_text, MAX_AUTO_CHARS)
                          : formatted_chars(column, code);
    }
    widths[i] = auto_column_width(header_chars, content_chars, look);
  }
  return widths;
}

void append_cols(ByteBuffer& out, const std::vector<double>& widths,
                 const std::vector<bool>& hidden) {
  const size_t n = std::max(widths.size(), hidden.size());
  auto width_of = [&](size_t i) { return i < widths.size() ? widths[i] : 0.0; };
  auto hidden_at = [&](size_t i) { return i < hidden.size() && hidden[i]; };
  bool open = false;
  size_t i = 0;
  while (i < n) {
    size_t end = i + 1;
    while (end < n && width_of(end) == width_of(i) && hidden_at(end) == hidden_at(i)) ++end;
    if (width_of(i) > 0 || hidden_at(i)) {
      if (!open) out.append("<cols>");
      open = true;
      out.append("<col min=\"");
      write_u32_decimal(out, static_cast<uint32_t>(i + 1));
      out.append("\" max=\"");
      write_u32_decimal(out, static_cast<uint32_t>(end));
      out.append("\"");
      if (width_of(i) > 0) {
        out.append(" width=\"");
        write_f64_text(out, std::min(width_of(i), MAX_COLUMN_WIDTH));
        out.append("\" customWidth=\"1\"");
      }
      if (hidden_at(i)) out.append(" hidden=\"1\"");
      out.append("/>");
    }
    i = end;
  }
  if (open) out.append("</cols>");
}

}  // namespace tabweave
