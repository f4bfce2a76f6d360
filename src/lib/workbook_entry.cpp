// c_write_workbook(path, sheets, options): the native entry of write_xlsx().
//
// The R function checks and converts the user's arguments; this entry reads
// them as the typed values agreed below and refuses anything else with
// "internal error in tabweave: <what>", never substituting a default.
//
//   path     character(1), UTF-8, not NA.
//   sheets   a list of at least one sheet, each
//              list(name    = character(1), UTF-8, not NA,
//                   columns = a list of vectors,
//                   names   = character(length(columns)), the header texts,
//                             UTF-8, no NA; character(0) gives no header row
//                             (and needs no columns),
//                   formats = integer(length(columns)): 0 general, 1 date
//                             (yyyy-mm-dd), 2 date-time (yyyy-mm-dd
//                             hh:mm:ss), 3 duration ([h]:mm:ss); a format
//                             other than 0 only on a double column, whose
//                             values are spreadsheet serial numbers (days
//                             since 1899-12-30)).
//            Optional, for how the sheet looks (absent: plain):
//                   header_style = logical(1): bold, centred header cells,
//                   freeze_rows  = integer(1) >= 0: rows frozen at the top,
//                   autofilter   = logical(1): filter buttons on the header,
//                   auto_widths  = logical(1): widths estimated per column,
//                   col_widths   = double(length(columns)) of widths in
//                                  characters (0: default) or double(0);
//                                  ignored when auto_widths is TRUE.
//            Optional, for formula and link cells (absent: none):
//                   formulas     = list(length(columns)) of NULL, or for a
//                                  column of formulas (a character vector,
//                                  each without its "=", NA: no formula)
//                                  list(number = double(n) or NULL, the
//                                  value shown until calculated, NA: none;
//                                  text = character(n) or NULL, the same
//                                  as text where number has none, NA: none;
//                                  array = logical(n) or NULL, TRUE: an
//                                  array formula over its own cell;
//                                  link = character(n) or NULL, the row's
//                                  link target, NA: none), n the column's
//                                  length.  A row without formula writes
//                                  its value alone.  At most 65,530 links
//                                  per sheet.
//                   cell_styles  = integer(length(columns)): 0 the
//                                  Normal cell style, 1 the Hyperlink one.
//            Optional, for cell formats (absent: none):
//                   styles       = a list of cell styles, each a list of
//                                  optional elements (absent: the default):
//                                  num_fmt (character(1), a number format
//                                  code of at most 255 bytes), bold, italic,
//                                  wrap (logical(1)), underline ("single",
//                                  "double"), font_size (double(1) in
//                                  1..409), font_name (character(1), 1 to 31
//                                  bytes), font_color, fill, border_color
//                                  (character(1), "AARRGGBB" upper-case hex),
//                                  border ("thin", "medium", "thick",
//                                  "dashed", "dotted", "double", "hair"),
//                                  border_sides (integer(1) in 1..15: bits
//                                  left 1, right 2, top 4, bottom 8; absent:
//                                  all four), halign ("left", "center",
//                                  "right", "fill", "justify"), valign
//                                  ("top", "center", "bottom"),
//                   column_styles = integer(length(columns)): 0 none, k the
//                                  k-th of `styles` for every cell of the
//                                  column; a style without num_fmt keeps the
//                                  column's date or time format,
//                   header_cell_style = integer(1): 0 none, k the k-th of
//                                  `styles` for the header cells, in place
//                                  of header_style's,
//                   hidden       = logical(length(columns)): hidden columns.
//            Optional, for conditional formats (absent: none):
//                   conditional_formats = a list of rules in priority
//                                  order, each list(column = integer(1) in
//                                  1..length(columns), type = one of
//                                  "cell", "contains", "top", "color_scale",
//                                  "data_bar", and by type:
//                                  cell: operator (">", ">=", "<", "<=",
//                                  "==", "!=", "between", "not between"),
//                                  values (double or character, 2 for the
//                                  between forms, finite, no NA);
//                                  contains: text (character(1), UTF-8);
//                                  top: rank (integer(1) in 1..1000, 1..100
//                                  with percent), optional bottom and
//                                  percent (logical(1));
//                                  cell, contains, top: style, a style
//                                  record as in `styles` without font_size,
//                                  font_name, halign, valign or wrap;
//                                  color_scale: colors (character(2 or 3),
//                                  "AARRGGBB") and optional points
//                                  (double as long, NA: the automatic
//                                  place); data_bar: colors (character(1))).
//                                  A sheet without data rows writes none.
//            Optional, for an Excel table over the written range (absent:
//            none); it takes the place of the plain filter, and
//            `autofilter` then switches the table's filter buttons:
//                   table_name   = character(1), UTF-8, non-empty: a name
//                                  valid and unique in the workbook,
//                   table_style  = character(1), UTF-8: a table style,
//                   table_columns = character(length(columns)), UTF-8, no
//                                  NA: the table's column names on a sheet
//                                  without header row (`names` empty);
//                                  ignored otherwise, where the header
//                                  texts name them.  Names non-empty and
//                                  unique ignoring case.
//            Elements are found by name; others are ignored.  A column is
//            logical, integer, double, character or a factor (an integer
//            vector with character levels); any other type is an
//            unsupported column: no cells, its length still counts.
//   options  a named list with level = integer(1) in 1..9 and
//            threads = integer(1) >= 0 (0: the default pool), and
//            optionally na = character(1), UTF-8: the text written for
//            missing values ("" or absent: no cell), append = logical(1):
//            add the sheets to the workbook at `path` (a sheet named like
//            an existing one, ignoring case, replaces it) instead of
//            replacing the file, and
//            before_replace = a function of one argument, called with the
//            report (below) on R's thread once the new workbook is
//            complete and closed but before it replaces the file at
//            `path`; other elements are ignored.
//
// Everything that can fail the call happens before the new file takes the
// name: before_replace raises R's warnings about the data there, so that a
// warning turned into an error (options(warn = 2), a calling handler that
// stops) drops the new file and leaves the old one as it was.  After
// before_replace a last look for Ctrl-C still stops the write.  From the
// rename on, R's interrupts are held: a Ctrl-C then is taken after the call
// returns, never reported by a call whose file is in place.
//
// Limits are checked per sheet, in sheet order, from the vectors' lengths
// alone (an ALTREP sequence is not expanded) before any text is read:
//   tabweave write error: sheet "<name>": row count N exceeds Excel limit of 1,048,576
//   tabweave write error: sheet "<name>": column count N exceeds Excel limit of 16,384
// (N counts the header row).  Other write errors are reported as by
// c_write_xlsx ("tabweave write error: ...").
//
// Text is read in one pass: latin1- and native-marked strings are
// translated to UTF-8; a string that is still not valid UTF-8 is written as
// empty text and counted; a string of more than 32,767 characters is written
// whole and flagged.  A formatted cell whose value is NA, NaN or infinite is
// left out.  The workbook's style sheet holds exactly the formats used.
//
// Returns a list with one element per sheet:
//   list(invalid_utf8 = integer(ncol)  strings (cells) written empty,
//        long_text    = logical(ncol)  a string over 32,767 characters,
//        unsupported  = logical(ncol)  a column of an unsupported type)
#include "lib/entries.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/internal_fault.h"
#include "deflate/compressor.h"
#include "lib/call_boundary.h"
#include "lib/text_reading.h"
#include "lib/write_request.h"
#include "workbook/column_widths.h"
#include "workbook/hyperlinks.h"
#include "workbook/sheet_limits.h"

namespace tabweave {

namespace {

constexpr char REFUSAL_PREFIX[] = "internal error in tabweave: ";
constexpr int MAX_FORMAT = 3;
// Cell styles of the `cell_styles` element: 0 Normal, 1 Hyperlink.
constexpr int MAX_CELL_STYLE = 1;
constexpr double MIN_FONT_SIZE = 1;
constexpr double MAX_FONT_SIZE = 409;
constexpr size_t MAX_FONT_NAME_BYTES = 31;
// The most values a top or bottom rule may pick, as the applications allow.
constexpr int MAX_TOP_RANK = 1000;

const char* const REPORT_FIELDS[] = {"invalid_utf8", "long_text", "unsupported"};
constexpr int REPORT_FIELD_COUNT = 3;

// The element of `list` named `name`, or null.  Plain R calls only: used
// both inside and outside unwind_protect.
SEXP list_element(SEXP list, const char* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return nullptr;
  const R_xlen_t n = std::min(Rf_xlength(names), Rf_xlength(list));
  for (R_xlen_t i = 0; i < n; ++i) {
    if (std::strcmp(R_CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  }
  return nullptr;
}

bool is_count(SEXP value, int type, R_xlen_t length) {
  return value != nullptr && TYPEOF(value) == type && Rf_xlength(value) == length;
}

// A malformed argument, found while R objects are read: a static text and
// where it was found (-1: not in a sheet or column).
struct Refusal {
  const char* what = nullptr;
  R_xlen_t sheet = -1;
  R_xlen_t column = -1;
};

std::string refusal_message(const Refusal& refusal) {
  std::string message = REFUSAL_PREFIX;
  if (refusal.sheet >= 0) {
    message += "sheet " + std::to_string(refusal.sheet + 1);
    if (refusal.column >= 0) message += ", column " + std::to_string(refusal.column + 1);
    message += ": ";
  }
  message += refusal.what;
  return message;
}

bool valid_string(SEXP strings, R_xlen_t i) {
  SEXP element = STRING_ELT(strings, i);
  if (element == R_NaString) return false;
  const char* text = R_CHAR(element);
  return is_utf8(text, std::strlen(text));
}

bool refuse(Refusal& refusal, const char* what) {
  refusal.what = what;
  return false;
}

// An optional TRUE/FALSE element of `list`: absent leaves *out as it is.
bool read_optional_flag(SEXP list, const char* name, bool* out) {
  SEXP value = list_element(list, name);
  if (value == nullptr) return true;
  if (!is_count(value, LGLSXP, 1) || LOGICAL_RO(value)[0] == NA_LOGICAL) return false;
  *out = LOGICAL_RO(value)[0] != 0;
  return true;
}

// An optional string element of a style: absent leaves *out as it is.
bool read_style_string(SEXP style, const char* name, std::string* out) {
  SEXP value = list_element(style, name);
  if (value == nullptr) return true;
  if (!is_count(value, STRSXP, 1) || !valid_string(value, 0)) return false;
  out->assign(R_CHAR(STRING_ELT(value, 0)));
  return true;
}

bool is_argb(std::string_view colour) {
  if (colour.size() != 8) return false;
  return std::all_of(colour.begin(), colour.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
  });
}

// `text` as one of `names` (the enum's values from 1 on, in order); false
// when it is none of them.
template <typename Enum, size_t N>
bool choose(const std::string& text, const char* const (&names)[N], Enum* out) {
  for (size_t i = 0; i < N; ++i) {
    if (text == names[i]) {
      *out = static_cast<Enum>(i + 1);
      return true;
    }
  }
  return false;
}

const char* const UNDERLINES[] = {"single", "double"};
const char* const BORDER_LINES[] = {"thin", "medium", "thick", "dashed", "dotted", "double", "hair"};
const char* const HORIZONTALS[] = {"left", "center", "right", "fill", "justify"};
const char* const VERTICALS[] = {"top", "center", "bottom"};

// One style record into `format`; the refusal text on a fault.  `text` is
// the caller's scratch: nothing owned here may live across the R calls.
const char* read_style(SEXP style, CellFormat& format, std::string& text) {
  if (TYPEOF(style) != VECSXP) return "a style is not a list";
  if (!read_style_string(style, "num_fmt", &format.number) ||
      format.number.size() > MAX_NUMBER_FORMAT_BYTES) {
    return "`num_fmt` is not one UTF-8 string of at most 255 bytes";
  }
  if (!read_optional_flag(style, "bold", &format.font.bold) ||
      !read_optional_flag(style, "italic", &format.font.italic) ||
      !read_optional_flag(style, "wrap", &format.wrap)) {
    return "`bold`, `italic` or `wrap` is not TRUE or FALSE";
  }
  text.clear();
  if (!read_style_string(style, "underline", &text) ||
      (!text.empty() && !choose(text, UNDERLINES, &format.font.underline))) {
    return "`underline` is not \"single\" or \"double\"";
  }
  SEXP size = list_element(style, "font_size");
  if (size != nullptr) {
    if (!is_count(size, REALSXP, 1) || !(REAL_RO(size)[0] >= MIN_FONT_SIZE) ||
        !(REAL_RO(size)[0] <= MAX_FONT_SIZE)) {
      return "`font_size` is not one number in 1..409";
    }
    format.font.size = REAL_RO(size)[0];
  }
  if (!read_style_string(style, "font_name", &format.font.name) || format.font.name.empty() ||
      format.font.name.size() > MAX_FONT_NAME_BYTES) {
    return "`font_name` is not one UTF-8 string of 1 to 31 bytes";
  }
  if (!read_style_string(style, "font_color", &format.font.colour) ||
      !read_style_string(style, "fill", &format.fill) ||
      !read_style_string(style, "border_color", &format.border.colour) ||
      (!format.font.colour.empty() && !is_argb(format.font.colour)) ||
      (!format.fill.empty() && !is_argb(format.fill)) ||
      (!format.border.colour.empty() && !is_argb(format.border.colour))) {
    return "a colour is not one \"AARRGGBB\" string";
  }
  text.clear();
  if (!read_style_string(style, "border", &text) ||
      (!text.empty() && !choose(text, BORDER_LINES, &format.border.line))) {
    return "`border` is not a line style";
  }
  format.border.sides = format.border.line == BorderLine::None ? 0 : BORDER_ALL;
  SEXP sides = list_element(style, "border_sides");
  if (sides != nullptr) {
    if (!is_count(sides, INTSXP, 1) || INTEGER_RO(sides)[0] < 1 ||
        INTEGER_RO(sides)[0] > BORDER_ALL) {
      return "`border_sides` is not one integer in 1..15";
    }
    if (format.border.line != BorderLine::None) {
      format.border.sides = static_cast<uint8_t>(INTEGER_RO(sides)[0]);
    }
  }
  text.clear();
  if (!read_style_string(style, "halign", &text) ||
      (!text.empty() && !choose(text, HORIZONTALS, &format.horizontal))) {
    return "`halign` is not a horizontal alignment";
  }
  text.clear();
  if (!read_style_string(style, "valign", &text) ||
      (!text.empty() && !choose(text, VERTICALS, &format.vertical))) {
    return "`valign` is not a vertical alignment";
  }
  return nullptr;
}

// The styles of a sheet and where they apply.
bool read_sheet_styles(SEXP sheet, SheetRequest& out, Refusal& refusal, std::string& scratch) {
  SEXP styles = list_element(sheet, "styles");
  const R_xlen_t style_count = styles == nullptr ? 0 : Rf_xlength(styles);
  if (styles != nullptr) {
    if (TYPEOF(styles) != VECSXP) return refuse(refusal, "`styles` is not a list");
    out.styles.resize(static_cast<size_t>(style_count));
    for (R_xlen_t k = 0; k < style_count; ++k) {
      const char* fault = read_style(VECTOR_ELT(styles, k), out.styles[static_cast<size_t>(k)],
                                     scratch);
      if (fault != nullptr) return refuse(refusal, fault);
    }
  }
  SEXP column_styles = list_element(sheet, "column_styles");
  if (column_styles != nullptr) {
    if (!is_count(column_styles, INTSXP, out.column_count)) {
      return refuse(refusal, "`column_styles` is not an integer vector as long as `columns`");
    }
    out.column_styles = INTEGER_RO(column_styles);
    for (R_xlen_t j = 0; j < out.column_count; ++j) {
      if (out.column_styles[j] < 0 || out.column_styles[j] > style_count) {
        refusal.column = j;
        return refuse(refusal, "a column style is not in 0..length(styles)");
      }
    }
  }
  SEXP header = list_element(sheet, "header_cell_style");
  if (header != nullptr) {
    if (!is_count(header, INTSXP, 1) || INTEGER_RO(header)[0] < 0 ||
        INTEGER_RO(header)[0] > style_count) {
      return refuse(refusal, "`header_cell_style` is not one integer in 0..length(styles)");
    }
    out.header_cell_style = INTEGER_RO(header)[0];
  }
  SEXP hidden = list_element(sheet, "hidden");
  if (hidden != nullptr) {
    if (!is_count(hidden, LGLSXP, out.column_count)) {
      return refuse(refusal, "`hidden` is not a logical vector as long as `columns`");
    }
    out.hidden = LOGICAL_RO(hidden);
  }
  return true;
}

// A rule's style: a style record, of the elements a differential format
// takes; `bold_set` and `italic_set` tell a switch set to FALSE (which
// undoes a column's own) from one left out.
const char* read_rule_style(SEXP style, RuleStyle& out, std::string& text) {
  if (TYPEOF(style) != VECSXP) return "a rule's style is not a list";
  for (const char* cell_only : {"font_size", "font_name", "halign", "valign", "wrap"}) {
    if (list_element(style, cell_only) != nullptr) {
      return "a rule's style sets what only cells take (font size or name, alignment)";
    }
  }
  out.bold_set = list_element(style, "bold") != nullptr;
  out.italic_set = list_element(style, "italic") != nullptr;
  return read_style(style, out.look, text);
}

const char* const RULE_TYPES[] = {"cell", "contains", "top", "color_scale", "data_bar"};
const char* const COMPARISONS[] = {">", ">=", "<", "<=", "==", "!=", "between", "not between"};

// A string element of a rule as one of `names`, 1-based; 0 when it is
// missing or none of them.
template <size_t N>
int read_choice(SEXP rule, const char* name, const char* const (&names)[N]) {
  SEXP value = list_element(rule, name);
  if (!is_count(value, STRSXP, 1) || STRING_ELT(value, 0) == R_NaString) return 0;
  for (size_t i = 0; i < N; ++i) {
    if (std::strcmp(R_CHAR(STRING_ELT(value, 0)), names[i]) == 0) return static_cast<int>(i + 1);
  }
  return 0;
}

const char* read_rule_values(SEXP rule, ConditionalRule& out) {
  const int comparison = read_choice(rule, "operator", COMPARISONS);
  if (comparison == 0) return "a cell rule's `operator` is not a comparison";
  out.comparison = static_cast<Comparison>(comparison - 1);
  const R_xlen_t wanted = comparison >= 7 ? 2 : 1;
  SEXP values = list_element(rule, "values");
  if (is_count(values, REALSXP, wanted)) {
    for (R_xlen_t i = 0; i < wanted; ++i) {
      if (!std::isfinite(REAL_RO(values)[i])) return "a cell rule's value is not finite";
      out.values.emplace_back();
      out.values.back().number = REAL_RO(values)[i];
    }
    return nullptr;
  }
  if (!is_count(values, STRSXP, wanted)) {
    return "a cell rule's `values` is not one (two for between) number or string";
  }
  for (R_xlen_t i = 0; i < wanted; ++i) {
    if (!valid_string(values, i)) return "a cell rule's value is NA or not UTF-8";
    out.values.emplace_back();
    out.values.back().is_text = true;
    out.values.back().text = R_CHAR(STRING_ELT(values, i));
  }
  return nullptr;
}

const char* read_rule_colours(SEXP rule, ConditionalRule& out, bool scale) {
  SEXP colours = list_element(rule, "colors");
  const R_xlen_t n = colours == nullptr ? 0 : Rf_xlength(colours);
  if (colours == nullptr || TYPEOF(colours) != STRSXP || (scale ? n != 2 && n != 3 : n != 1)) {
    return "a colour scale's `colors` is not two or three colours, a data bar's not one";
  }
  for (R_xlen_t i = 0; i < n; ++i) {
    if (!valid_string(colours, i) || !is_argb(R_CHAR(STRING_ELT(colours, i)))) {
      return "a rule's colour is not one \"AARRGGBB\" string";
    }
  }
  if (!scale) {
    out.bar_colour = R_CHAR(STRING_ELT(colours, 0));
    return nullptr;
  }
  SEXP points = list_element(rule, "points");
  if (points != nullptr && !is_count(points, REALSXP, n)) {
    return "a colour scale's `points` is not a double vector as long as its colours";
  }
  out.points.resize(static_cast<size_t>(n));
  for (R_xlen_t i = 0; i < n; ++i) {
    ScalePoint& point = out.points[static_cast<size_t>(i)];
    point.colour = R_CHAR(STRING_ELT(colours, i));
    const double at = points == nullptr ? NA_REAL : REAL_RO(points)[i];
    if (!ISNAN(at)) {
      if (!std::isfinite(at)) return "a colour scale's point is infinite";
      point.kind = ScalePointKind::Number;
      point.value = at;
    } else if (i == 0) {
      point.kind = ScalePointKind::Lowest;
    } else if (i == n - 1) {
      point.kind = ScalePointKind::Highest;
    } else {
      point.kind = ScalePointKind::Percentile;
      point.value = 50;
    }
  }
  return nullptr;
}

// One conditional format rule into `out` and, for rules that show a style,
// `format`.
const char* read_rule(SEXP rule, R_xlen_t column_count, ConditionalRule& out,
                      RuleStyle& style_out, std::string& text) {
  if (TYPEOF(rule) != VECSXP) return "a rule is not a list";
  SEXP column = list_element(rule, "column");
  if (!is_count(column, INTSXP, 1) || INTEGER_RO(column)[0] < 1 ||
      INTEGER_RO(column)[0] > column_count) {
    return "a rule's `column` is not one integer in 1..length(columns)";
  }
  out.column = static_cast<uint64_t>(INTEGER_RO(column)[0] - 1);
  const int type = read_choice(rule, "type", RULE_TYPES);
  if (type == 0) return "a rule's `type` is not a rule type";
  out.kind = static_cast<RuleKind>(type - 1);
  if (out.kind == RuleKind::ColorScale || out.kind == RuleKind::DataBar) {
    return read_rule_colours(rule, out, out.kind == RuleKind::ColorScale);
  }
  SEXP style = list_element(rule, "style");
  if (style == nullptr) return "a rule has no `style`";
  if (const char* fault = read_rule_style(style, style_out, text)) return fault;
  if (out.kind == RuleKind::CellValue) return read_rule_values(rule, out);
  if (out.kind == RuleKind::ContainsText) {
    SEXP what = list_element(rule, "text");
    if (!is_count(what, STRSXP, 1) || !valid_string(what, 0)) {
      return "a text rule's `text` is not one UTF-8 string";
    }
    out.text = R_CHAR(STRING_ELT(what, 0));
    return nullptr;
  }
  SEXP rank = list_element(rule, "rank");
  if (!is_count(rank, INTSXP, 1) || INTEGER_RO(rank)[0] < 1 ||
      INTEGER_RO(rank)[0] > MAX_TOP_RANK) {
    return "a top rule's `rank` is not one integer in 1..1000";
  }
  out.rank = static_cast<uint32_t>(INTEGER_RO(rank)[0]);
  if (!read_optional_flag(rule, "bottom", &out.bottom) ||
      !read_optional_flag(rule, "percent", &out.percent)) {
    return "a top rule's `bottom` or `percent` is not TRUE or FALSE";
  }
  if (out.percent && out.rank > 100) return "a top rule's percent is above 100";
  return nullptr;
}

// The conditional formats of a sheet, in priority order.
bool read_sheet_rules(SEXP sheet, SheetRequest& out, Refusal& refusal, std::string& scratch) {
  SEXP rules = list_element(sheet, "conditional_formats");
  if (rules == nullptr) return true;
  if (TYPEOF(rules) != VECSXP) return refuse(refusal, "`conditional_formats` is not a list");
  const auto n = static_cast<size_t>(Rf_xlength(rules));
  out.rules.resize(n);
  out.rule_styles.resize(n);
  for (size_t k = 0; k < n; ++k) {
    const char* fault = read_rule(VECTOR_ELT(rules, static_cast<R_xlen_t>(k)), out.column_count,
                                  out.rules[k], out.rule_styles[k], scratch);
    if (fault != nullptr) return refuse(refusal, fault);
  }
  return true;
}

// The optional table of a sheet.
bool read_sheet_table(SEXP sheet, SheetRequest& out, Refusal& refusal) {
  SEXP name = list_element(sheet, "table_name");
  if (name == nullptr) return true;
  if (!is_count(name, STRSXP, 1) || !valid_string(name, 0) ||
      R_CHAR(STRING_ELT(name, 0))[0] == '\0') {
    return refuse(refusal, "`table_name` is not one non-empty UTF-8 string");
  }
  SEXP style = list_element(sheet, "table_style");
  if (!is_count(style, STRSXP, 1) || !valid_string(style, 0)) {
    return refuse(refusal, "`table_style` is not one UTF-8 string");
  }
  out.table_name = R_CHAR(STRING_ELT(name, 0));
  out.table_style = R_CHAR(STRING_ELT(style, 0));
  if (out.header_count > 0 || out.column_count == 0) return true;
  SEXP columns = list_element(sheet, "table_columns");
  if (!is_count(columns, STRSXP, out.column_count)) {
    return refuse(refusal, "`table_columns` is not a character vector as long as `columns`");
  }
  for (R_xlen_t j = 0; j < out.column_count; ++j) {
    if (!valid_string(columns, j) || R_CHAR(STRING_ELT(columns, j))[0] == '\0') {
      refusal.column = j;
      return refuse(refusal, "a table column name is empty, NA or not UTF-8");
    }
  }
  out.table_columns = columns;
  return true;
}

// The optional elements of how a sheet looks.
bool read_sheet_look(SEXP sheet, SheetRequest& out, Refusal& refusal) {
  if (!read_optional_flag(sheet, "header_style", &out.header_style)) {
    return refuse(refusal, "`header_style` is not TRUE or FALSE");
  }
  if (!read_optional_flag(sheet, "autofilter", &out.autofilter)) {
    return refuse(refusal, "`autofilter` is not TRUE or FALSE");
  }
  if (!read_optional_flag(sheet, "auto_widths", &out.auto_widths)) {
    return refuse(refusal, "`auto_widths` is not TRUE or FALSE");
  }
  SEXP freeze = list_element(sheet, "freeze_rows");
  if (freeze != nullptr) {
    if (!is_count(freeze, INTSXP, 1) || INTEGER_RO(freeze)[0] < 0 ||
        static_cast<uint64_t>(INTEGER_RO(freeze)[0]) >= MAX_ROWS) {
      return refuse(refusal, "`freeze_rows` is not one integer in 0..1048575");
    }
    out.freeze_rows = static_cast<uint32_t>(INTEGER_RO(freeze)[0]);
  }
  SEXP widths = list_element(sheet, "col_widths");
  if (widths != nullptr && !(TYPEOF(widths) == REALSXP && Rf_xlength(widths) == 0)) {
    if (!is_count(widths, REALSXP, out.column_count)) {
      return refuse(refusal, "`col_widths` is not a double vector as long as `columns`");
    }
    for (R_xlen_t j = 0; j < out.column_count; ++j) {
      const double w = REAL_RO(widths)[j];
      if (!(w >= 0 && w <= MAX_COLUMN_WIDTH)) {
        refusal.column = j;
        return refuse(refusal, "a column width is not in 0..255");
      }
    }
    out.col_widths = REAL_RO(widths);
  }
  return true;
}

// An optional element of a formula column's parts: absent, NULL or a vector
// of `type` as long as the column.
bool optional_part(SEXP parts, const char* name, int type, R_xlen_t n, SEXP* out) {
  SEXP value = list_element(parts, name);
  *out = value == nullptr || value == R_NilValue ? nullptr : value;
  return *out == nullptr || is_count(*out, type, n);
}

// The formula columns and cell styles of a sheet.
bool read_sheet_cells(SEXP sheet, SheetRequest& out, Refusal& refusal) {
  SEXP formulas = list_element(sheet, "formulas");
  if (formulas != nullptr) {
    if (TYPEOF(formulas) != VECSXP || Rf_xlength(formulas) != out.column_count) {
      return refuse(refusal, "`formulas` is not a list as long as `columns`");
    }
    out.formulas.resize(static_cast<size_t>(out.column_count));
    R_xlen_t link_count = 0;
    for (R_xlen_t j = 0; j < out.column_count; ++j) {
      SEXP parts = VECTOR_ELT(formulas, j);
      if (parts == R_NilValue) continue;
      refusal.column = j;
      SEXP column = VECTOR_ELT(out.columns, j);
      if (TYPEOF(column) != STRSXP || TYPEOF(parts) != VECSXP) {
        return refuse(refusal, "a formula column is not character with a list of its parts");
      }
      const R_xlen_t n = Rf_xlength(column);
      SEXP numbers = nullptr;
      SEXP texts = nullptr;
      SEXP arrays = nullptr;
      SEXP links = nullptr;
      if (!optional_part(parts, "number", REALSXP, n, &numbers) ||
          !optional_part(parts, "text", STRSXP, n, &texts) ||
          !optional_part(parts, "array", LGLSXP, n, &arrays) ||
          !optional_part(parts, "link", STRSXP, n, &links)) {
        return refuse(refusal,
                      "a formula column's number, text, array or link is not as long as it");
      }
      FormulaParts& found = out.formulas[static_cast<size_t>(j)];
      found.formula = true;
      found.numbers = numbers == nullptr ? nullptr : REAL_RO(numbers);
      found.texts = texts;
      found.arrays = arrays == nullptr ? nullptr : LOGICAL_RO(arrays);
      found.links = links;
      if (links != nullptr) {
        for (R_xlen_t i = 0; i < n; ++i) link_count += STRING_ELT(links, i) != R_NaString;
      }
    }
    if (link_count > static_cast<R_xlen_t>(MAX_SHEET_HYPERLINKS)) {
      return refuse(refusal, "more than 65,530 links in a sheet");
    }
    refusal.column = -1;
  }
  SEXP styles = list_element(sheet, "cell_styles");
  if (styles != nullptr) {
    if (!is_count(styles, INTSXP, out.column_count)) {
      return refuse(refusal, "`cell_styles` is not an integer vector as long as `columns`");
    }
    out.cell_styles = INTEGER_RO(styles);
    for (R_xlen_t j = 0; j < out.column_count; ++j) {
      if (out.cell_styles[j] < 0 || out.cell_styles[j] > MAX_CELL_STYLE) {
        refusal.column = j;
        return refuse(refusal, "cell style not in 0..1");
      }
    }
  }
  return true;
}

// Checks one sheet's shape; false with `refusal` filled on the first fault.
bool read_sheet(SEXP sheet, R_xlen_t index, SheetRequest& out, Refusal& refusal,
                std::string& scratch) {
  refusal.sheet = index;
  if (TYPEOF(sheet) != VECSXP) return refuse(refusal, "not a list");
  SEXP name = list_element(sheet, "name");
  if (!is_count(name, STRSXP, 1) || !valid_string(name, 0)) {
    return refuse(refusal, "`name` is not one UTF-8 string");
  }
  out.name = R_CHAR(STRING_ELT(name, 0));
  SEXP columns = list_element(sheet, "columns");
  if (columns == nullptr || TYPEOF(columns) != VECSXP) {
    return refuse(refusal, "`columns` is not a list");
  }
  out.columns = columns;
  out.column_count = Rf_xlength(columns);
  SEXP names = list_element(sheet, "names");
  if (names == nullptr || TYPEOF(names) != STRSXP ||
      (Rf_xlength(names) != out.column_count && Rf_xlength(names) != 0)) {
    return refuse(refusal, "`names` is not a character vector as long as `columns`");
  }
  out.header = names;
  out.header_count = Rf_xlength(names);
  for (R_xlen_t j = 0; j < out.header_count; ++j) {
    if (!valid_string(names, j)) {
      refusal.column = j;
      return refuse(refusal, "header text is NA or not UTF-8");
    }
  }
  SEXP formats = list_element(sheet, "formats");
  if (!is_count(formats, INTSXP, out.column_count)) {
    return refuse(refusal, "`formats` is not an integer vector as long as `columns`");
  }
  out.formats = INTEGER_RO(formats);
  out.row_count = longest_column(columns, out.column_count);
  for (R_xlen_t j = 0; j < out.column_count; ++j) {
    refusal.column = j;
    SEXP column = VECTOR_ELT(columns, j);
    const int format = out.formats[j];
    if (format < 0 || format > MAX_FORMAT) return refuse(refusal, "format not in 0..3");
    if (format != 0 && TYPEOF(column) != REALSXP) {
      return refuse(refusal, "a date or time format on a column that is not double");
    }
    if (TYPEOF(column) == INTSXP && Rf_isFactor(column)) {
      SEXP levels = Rf_getAttrib(column, R_LevelsSymbol);
      if (levels != R_NilValue && TYPEOF(levels) != STRSXP) {
        return refuse(refusal, "factor levels are not character");
      }
    }
  }
  refusal.column = -1;
  return read_sheet_look(sheet, out, refusal) && read_sheet_cells(sheet, out, refusal) &&
         read_sheet_styles(sheet, out, refusal, scratch) &&
         read_sheet_rules(sheet, out, refusal, scratch) && read_sheet_table(sheet, out, refusal);
}

std::optional<Refusal> read_arguments(SEXP path, SEXP sheets, SEXP options, WriteRequest& args,
                                      SEXP* replace_hook) {
  // Sized outside R calls: growing the list may throw.
  const R_xlen_t sheet_count = unwind_protect(
      [&]() -> R_xlen_t { return TYPEOF(sheets) == VECSXP ? Rf_xlength(sheets) : -1; });
  if (sheet_count < 1) return Refusal{"`sheets` is not a list of at least one sheet"};
  args.sheets.resize(static_cast<size_t>(sheet_count));

  Refusal refusal;
  // Scratch for reading the styles, owned out here: nothing with a
  // destructor may live inside the R calls.
  std::string style_text;
  const bool ok = unwind_protect([&] {
    if (!is_count(path, STRSXP, 1) || !valid_string(path, 0)) {
      refusal.what = "`path` is not one UTF-8 string";
      return false;
    }
    args.path = R_CHAR(STRING_ELT(path, 0));
    SEXP level = TYPEOF(options) == VECSXP ? list_element(options, "level") : nullptr;
    SEXP threads = TYPEOF(options) == VECSXP ? list_element(options, "threads") : nullptr;
    if (!is_count(level, INTSXP, 1) || INTEGER_RO(level)[0] < 1 ||
        INTEGER_RO(level)[0] > static_cast<int>(MAX_LEVEL)) {
      refusal.what = "`options$level` is not one integer in 1..9";
      return false;
    }
    args.level = static_cast<uint32_t>(INTEGER_RO(level)[0]);
    if (!is_count(threads, INTSXP, 1) || INTEGER_RO(threads)[0] < 0) {
      refusal.what = "`options$threads` is not one integer >= 0";
      return false;
    }
    args.threads = static_cast<uint32_t>(INTEGER_RO(threads)[0]);
    SEXP before_replace = list_element(options, "before_replace");
    if (before_replace != nullptr && !Rf_isFunction(before_replace)) {
      refusal.what = "`options$before_replace` is not a function";
      return false;
    }
    *replace_hook = before_replace;
    SEXP na = list_element(options, "na");
    if (na != nullptr) {
      if (!is_count(na, STRSXP, 1) || !valid_string(na, 0)) {
        refusal.what = "`options$na` is not one UTF-8 string";
        return false;
      }
      args.missing_text = R_CHAR(STRING_ELT(na, 0));
    }
    if (!read_optional_flag(options, "append", &args.append)) {
      refusal.what = "`options$append` is not TRUE or FALSE";
      return false;
    }
    for (R_xlen_t i = 0; i < sheet_count; ++i) {
      if (!read_sheet(VECTOR_ELT(sheets, i), i, args.sheets[static_cast<size_t>(i)], refusal,
                      style_text)) {
        return false;
      }
    }
    return true;
  });
  if (!ok) return refusal;
  return std::nullopt;
}

void fill_report(SEXP report, const std::vector<std::vector<ColumnFindings>>& sheets) {
  unwind_protect([&] {
    if (TYPEOF(report) != VECSXP || Rf_xlength(report) != static_cast<R_xlen_t>(sheets.size())) {
      throw InternalFault("report does not match the sheets");
    }
    for (size_t i = 0; i < sheets.size(); ++i) {
      SEXP entry = VECTOR_ELT(report, static_cast<R_xlen_t>(i));
      int* invalid = INTEGER(VECTOR_ELT(entry, 0));
      int* long_text = LOGICAL(VECTOR_ELT(entry, 1));
      int* unsupported = LOGICAL(VECTOR_ELT(entry, 2));
      const std::vector<ColumnFindings>& findings = sheets[i];
      for (size_t j = 0; j < findings.size(); ++j) {
        invalid[j] = static_cast<int>(std::min<int64_t>(findings[j].invalid_utf8, INT_MAX));
        long_text[j] = findings[j].long_text;
        unsupported[j] = findings[j].unsupported;
      }
    }
  });
}

// The last moment before the new file replaces the old one: the report is
// filled and handed to R's before_replace, which may raise warnings (and
// leave by a jump: RUnwind then drops the new file); then one more look
// for Ctrl-C; then interrupts are held for the rest of the call.
struct LastLook {
  SEXP report;
  SEXP before_replace;  // or null
  const std::vector<std::vector<ColumnFindings>>* findings;
  InterruptHold* hold;

  static bool run(void* context) {
    auto* look = static_cast<LastLook*>(context);
    fill_report(look->report, *look->findings);
    if (look->before_replace != nullptr) {
      SEXP callback = look->before_replace;
      SEXP report = look->report;
      unwind_protect([&] {
        SEXP call = PROTECT(Rf_lang2(callback, report));
        Rf_eval(call, R_GlobalEnv);
        UNPROTECT(1);
      });
    }
    if (r_interrupt_poll().requested()) return false;
    look->hold->hold();
    return true;
  }
};

EntryOutcome write_workbook_call(SEXP path, SEXP sheets, SEXP options, SEXP report) {
  WriteRequest request;
  request.empty_fill = EmptyFill::ExplicitNone;
  request.name_sheet_in_errors = true;
  request.readable_entries = true;
  SEXP before_replace = nullptr;
  if (std::optional<Refusal> refusal =
          read_arguments(path, sheets, options, request, &before_replace)) {
    return refusal_message(*refusal);
  }
  std::vector<std::vector<ColumnFindings>> findings;
  // Declared before the write, so that interrupts are held until the call
  // has released everything and returns.
  InterruptHold hold;
  LastLook look{report, before_replace, &findings, &hold};
  request.before_replace = BeforeReplace{&LastLook::run, &look};
  // A Ctrl-C ends the write with a Cancelled error, which
  // write_error_message turns into R's interrupt.
  if (std::optional<WriteError> failure = write_request(request, &findings)) {
    return write_error_message(*failure);
  }
  return std::nullopt;
}

// The report list, shaped from `sheets` before the boundary is entered, so
// that no C++ object exists while R allocates it.  R_NilValue when `sheets`
// is not shaped as agreed: the conversion then refuses it.
SEXP allocate_report(SEXP sheets) {
  if (TYPEOF(sheets) != VECSXP) return R_NilValue;
  const R_xlen_t n = Rf_xlength(sheets);
  SEXP report = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP fields = PROTECT(Rf_allocVector(STRSXP, REPORT_FIELD_COUNT));
  for (int f = 0; f < REPORT_FIELD_COUNT; ++f) SET_STRING_ELT(fields, f, Rf_mkChar(REPORT_FIELDS[f]));
  for (R_xlen_t i = 0; i < n; ++i) {
    SEXP sheet = VECTOR_ELT(sheets, i);
    SEXP columns = TYPEOF(sheet) == VECSXP ? list_element(sheet, "columns") : nullptr;
    if (columns == nullptr || TYPEOF(columns) != VECSXP) {
      UNPROTECT(2);
      return R_NilValue;
    }
    const R_xlen_t ncol = Rf_xlength(columns);
    SEXP entry = Rf_allocVector(VECSXP, REPORT_FIELD_COUNT);
    SET_VECTOR_ELT(report, i, entry);
    Rf_setAttrib(entry, R_NamesSymbol, fields);
    const SEXPTYPE types[] = {INTSXP, LGLSXP, LGLSXP};
    for (int f = 0; f < REPORT_FIELD_COUNT; ++f) {
      SEXP values = Rf_allocVector(types[f], ncol);
      SET_VECTOR_ELT(entry, f, values);
      if (ncol > 0) std::memset(INTEGER(values), 0, sizeof(int) * static_cast<size_t>(ncol));
    }
  }
  UNPROTECT(2);
  return report;
}

}  // namespace

}  // namespace tabweave

// Holds no C++ object: Rf_error leaves this frame by longjmp.
extern "C" SEXP c_write_workbook(SEXP path, SEXP sheets, SEXP options) {
  SEXP report = PROTECT(tabweave::allocate_report(sheets));
  const char* message = tabweave::run_guarded(
      [&]() -> tabweave::EntryOutcome {
        return tabweave::write_workbook_call(path, sheets, options, report);
      });
  // The message is data, never a format.
  if (message != nullptr) Rf_error("%s", message);
  UNPROTECT(1);
  return report;
}
