/*
 * Collects the distinct formats of a workbook and writes them out as its style sheet. index_of and
 * differential_index_of hand out zero-based positions and file the parts that need numbers of
 * their own in shared lists; build_styles_xml later finds those parts again by value to write
 * their ids. The code here only appends to the lists, so an index stays good once given. Register
 * every format before building, because a part that was not filed gets a number past the end of
 * its list instead of an error.
 */
#include "workbook/style_registry.h"

#include <algorithm>
#include <string_view>

#include "common/internal_fault.h"
#include "workbook/package_parts.h"
#include "xml/column_letters.h"
#include "xml/number_text.h"
#include "xml/text_escape.h"

namespace tabweave {

namespace {

// Ids below 164 are the applications' built-in formats; ours are written
// out in full from there on.
constexpr uint32_t FIRST_CUSTOM_NUMBER_FORMAT = 164;

// The built-in formats that look the same in every locale, by their code.
// Others (14, the built-in date, and the currency formats) follow the
// reader's locale, so codes that resemble them are written out in full.
// The grouped ones, 3 ("#,##0") and 4 ("#,##0.00"), are written out too:
// some readers' tables of built-in codes hold them wrong.
struct BuiltInFormat {
  std::string_view code;
  uint32_t id;
};
// Codes are compared exactly, character by character. The escaped question marks in entry 13 keep
// two of them and a slash from being read as a trigraph, which older language modes turn into a
// backslash.
constexpr BuiltInFormat BUILT_IN_FORMATS[] = {
    {"0", 1},         {"0.00", 2},      {"0%", 9},    {"0.00%", 10},
    {"0.00E+00", 11}, {"# ?/?", 12},    {"# ?\?/?\?", 13}, {"@", 49},
};

// Fills 0 and 1 and border 0 are the ones every style sheet starts with.
constexpr uint32_t FIRST_OWN_FILL = 2;
// Added to a position in the registry's own list to get the written id: the first own border,
// position 0, is borderId 1, and the second own fill, position 1, is fillId 3.
constexpr uint32_t FIRST_OWN_BORDER = 1;

// Both spellings lead to number format id 0 and are kept out of the custom list.
bool is_general(std::string_view code) { return code.empty() || code == "General"; }

// Null means the code has to be written out as a custom format. A result points into the constant
// table and stays valid.
const BuiltInFormat* built_in(std::string_view code) {
  for (const BuiltInFormat& format : BUILT_IN_FORMATS) {
    if (format.code == code) return &format;
  }
  return nullptr;
}

// A linear search by equality, so equal values share one entry. The registry ignores the returned
// position and calls this only to make sure the value is filed; the writer looks the position up
// later.
template <typename T>
uint32_t find_or_add(std::vector<T>& list, const T& value) {
  const auto found = std::find(list.begin(), list.end(), value);
  if (found != list.end()) return static_cast<uint32_t>(found - list.begin());
  list.push_back(value);
  return static_cast<uint32_t>(list.size() - 1);
}

// An absent value yields list.size(), which is no valid position, so the value must have been
// filed by index_of beforehand.
template <typename T>
uint32_t position_of(const std::vector<T>& list, const T& value) {
  return static_cast<uint32_t>(std::find(list.begin(), list.end(), value) - list.begin());
}

// Both starts hold exactly two fills, matching FIRST_OWN_FILL. Adding or removing one here without
// changing that constant would shift every own fillId.
constexpr std::string_view FILLS_BARE_START =
    "<fill><patternFill/></fill><fill><patternFill patternType=\"gray125\"/></fill>";
constexpr std::string_view FILLS_EXPLICIT_START =
    "<fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill>";
constexpr std::string_view EMPTY_BORDER = "<border><left/><right/><top/><bottom/><diagonal/></border>";
constexpr std::string_view STYLE_XFS =
    "  <cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>\n";
// This text and LINK_STYLE_SHEET_CLOSE must both end with the styleSheet closing tag, since
// build_styles_xml cuts that many characters off the end when differential formats have to go in
// between.
constexpr std::string_view STYLE_SHEET_CLOSE =
    "  <cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
    "</cellStyles>\n"
    "</styleSheet>";
// With the Hyperlink style: its base format (xfId 1) and its name.
constexpr std::string_view LINK_STYLE_XFS_OPEN =
    "  <cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"";
// applyFont is not among the attributes set to 0: the font is what this base format contributes.
constexpr std::string_view LINK_STYLE_XFS_CLOSE =
    "\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"0\" applyFill=\"0\" applyBorder=\"0\" "
    "applyAlignment=\"0\" applyProtection=\"0\"/></cellStyleXfs>\n";
constexpr std::string_view LINK_STYLE_SHEET_CLOSE =
    "  <cellStyles count=\"2\"><cellStyle name=\"Hyperlink\" xfId=\"1\" builtinId=\"8\"/>"
    "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n"
    "</styleSheet>";

bool uses_link_style(const StyleRegistry& styles) {
  for (const CellFormat& format : styles.formats()) {
    if (format.style == CellStyle::Hyperlink) return true;
  }
  return false;
}

// `count` must equal the number of children the caller then writes, and the caller also closes the
// element.
void append_count_open(ByteBuffer& out, std::string_view element, size_t count) {
  out.append("<");
  out.append(element);
  out.append(" count=\"");
  write_u32_decimal(out, static_cast<uint32_t>(count));
  out.append("\">");
}

// The leading space lets calls follow a tag name, or one another, directly.
void append_attribute(ByteBuffer& out, std::string_view name, uint32_t value) {
  out.append(" ");
  out.append(name);
  out.append("=\"");
  write_u32_decimal(out, value);
  out.append("\"");
}

// Only the value is escaped, since it can be free text such as a number format code or a font
// name; `name` is written as it stands.
void append_text_attribute(ByteBuffer& out, std::string_view name, std::string_view value) {
  out.append(" ");
  out.append(name);
  out.append("=\"");
  escape_text_into(out, value);
  out.append("\"");
}

// An empty colour means none and is kept out before this point, by a test at the call or, for cell
// fills, at registration.
void append_colour(ByteBuffer& out, std::string_view element, const Colour& colour) {
  out.append("<");
  out.append(element);
  append_text_attribute(out, "rgb", colour);
  out.append("/>");
}

void append_font(ByteBuffer& out, const FontSpec& font) {
  out.append("<font>");
  if (font.bold) out.append("<b/>");
  if (font.italic) out.append("<i/>");
  if (font.underline == Underline::Single) out.append("<u/>");
  if (font.underline == Underline::Double) out.append("<u val=\"double\"/>");
  out.append("<sz val=\"");
  // Whole sizes as integers, as the applications write them.
  if (font.size == static_cast<double>(static_cast<uint32_t>(font.size))) {
    // Size 11 survives the round trip through an integer and is written as 11; 10.5 truncates to
    // 10, differs, and takes the other branch. The cast needs a size within the range of uint32_t.
    write_u32_decimal(out, static_cast<uint32_t>(font.size));
  } else {
    write_f64_text(out, font.size);
  }
  out.append("\"/>");
  if (!font.colour.empty()) append_colour(out, "color", font.colour);
  out.append("<name");
  append_text_attribute(out, "val", font.name);
  out.append("/></font>");
}

// In a solid cell fill the foreground colour is the one shown, so the fill's colour goes there.
void append_fill(ByteBuffer& out, const Colour& colour) {
  out.append("<fill><patternFill patternType=\"solid\">");
  append_colour(out, "fgColor", colour);
  out.append("<bgColor indexed=\"64\"/></patternFill></fill>");
}

// None has no name; append_border tests for it first, so the empty result is not written as a
// style.
std::string_view border_line_name(BorderLine line) {
  switch (line) {
    case BorderLine::Thin:
      return "thin";
    case BorderLine::Medium:
      return "medium";
    case BorderLine::Thick:
      return "thick";
    case BorderLine::Dashed:
      return "dashed";
    case BorderLine::Dotted:
      return "dotted";
    case BorderLine::Double:
      return "double";
    case BorderLine::Hair:
      return "hair";
    case BorderLine::None:
      break;
  }
  return "";
}

// A line without sides, or sides without a line, counts as no border. Registration and writing
// both rely on this one test, so they agree on which formats use borderId 0.
bool has_border(const BorderSpec& border) {
  return border.line != BorderLine::None && border.sides != 0;
}

// All four sides are written in the schema's order, and one that is off becomes an empty element.
// With only BORDER_LEFT set, left carries the style while right, top and bottom stay empty.
void append_border(ByteBuffer& out, const BorderSpec& border) {
  constexpr struct {
    std::string_view element;
    uint8_t bit;
  } SIDES[] = {{"left", BORDER_LEFT}, {"right", BORDER_RIGHT}, {"top", BORDER_TOP},
               {"bottom", BORDER_BOTTOM}};
  out.append("<border>");
  for (const auto& side : SIDES) {
    out.append("<");
    out.append(side.element);
    if ((border.sides & side.bit) == 0 || border.line == BorderLine::None) {
      out.append("/>");
      continue;
    }
    out.append(" style=\"");
    out.append(border_line_name(border.line));
    out.append("\"");
    if (border.colour.empty()) {
      out.append("/>");
      continue;
    }
    out.append(">");
    append_colour(out, "color", border.colour);
    out.append("</");
    out.append(side.element);
    out.append(">");
  }
  out.append("<diagonal/></border>");
}

// As with vertical_name, the default value gives an empty string, and append_cell_format leaves
// the attribute out in that case.
std::string_view horizontal_name(HorizontalAlignment alignment) {
  switch (alignment) {
    case HorizontalAlignment::Left:
      return "left";
    case HorizontalAlignment::Center:
      return "center";
    case HorizontalAlignment::Right:
      return "right";
    case HorizontalAlignment::Fill:
      return "fill";
    case HorizontalAlignment::Justify:
      return "justify";
    case HorizontalAlignment::General:
      break;
  }
  return "";
}

std::string_view vertical_name(VerticalAlignment alignment) {
  switch (alignment) {
    case VerticalAlignment::Top:
      return "top";
    case VerticalAlignment::Center:
      return "center";
    case VerticalAlignment::Bottom:
      return "bottom";
    case VerticalAlignment::Default:
      break;
  }
  return "";
}

bool has_alignment(const CellFormat& format) {
  return format.horizontal != HorizontalAlignment::General ||
         format.vertical != VerticalAlignment::Default || format.wrap;
}

// Expects a format taken from styles.formats(), whose font, fill, border and number format
// index_of has already filed. The conditions that choose 0 here mirror the ones that skip filing
// there; if they came apart, position_of would return an id past the list.
void append_cell_format(ByteBuffer& out, const StyleRegistry& styles, const CellFormat& format) {
  const uint32_t font = position_of(styles.fonts(), format.font);
  const uint32_t fill =
      format.fill.empty() ? 0 : FIRST_OWN_FILL + position_of(styles.fills(), format.fill);
  const bool bordered = has_border(format.border);
  const uint32_t border =
      bordered ? FIRST_OWN_BORDER + position_of(styles.borders(), format.border) : 0;
  const uint32_t number = styles.number_format_id(format.number);
  out.append("<xf");
  append_attribute(out, "numFmtId", number);
  append_attribute(out, "fontId", font);
  append_attribute(out, "fillId", fill);
  append_attribute(out, "borderId", border);
  // Base format 1 exists only in the link variant of cellStyleXfs, which build_styles_xml writes
  // whenever a format has this style.
  out.append(format.style == CellStyle::Hyperlink ? " xfId=\"1\"" : " xfId=\"0\"");
  // Id 0 is the default for each part, so the apply flags appear only for parts that differ from
  // it.
  if (number != 0) out.append(" applyNumberFormat=\"1\"");
  if (font != 0) out.append(" applyFont=\"1\"");
  if (fill != 0) out.append(" applyFill=\"1\"");
  if (border != 0) out.append(" applyBorder=\"1\"");
  if (!has_alignment(format)) {
    out.append("/>");
    return;
  }
  out.append(" applyAlignment=\"1\"><alignment");
  if (format.horizontal != HorizontalAlignment::General) {
    out.append(" horizontal=\"");
    out.append(horizontal_name(format.horizontal));
    out.append("\"");
  }
  if (format.vertical != VerticalAlignment::Default) {
    out.append(" vertical=\"");
    out.append(vertical_name(format.vertical));
    out.append("\"");
  }
  if (format.wrap) out.append(" wrapText=\"1\"");
  out.append("/></xf>");
}

// A font switch of a differential format: on, or off over a cell whose own
// font has it on.
void append_switch(ByteBuffer& out, std::string_view element, std::optional<bool> value) {
  // Three states: no value writes nothing and leaves the cell's own setting, true writes the bare
  // element, and false writes it with val 0.
  if (!value) return;
  out.append("<");
  out.append(element);
  out.append(*value ? "/>" : " val=\"0\"/>");
}

// In the schema's order: font, number format, fill, border.  A solid fill
// names its colour as both pattern colours: applications differ in which of
// the two a differential fill shows.
void append_differential_format(ByteBuffer& out, const StyleRegistry& styles,
                                const DifferentialFormat& format) {
  out.append("<dxf>");
  // For bold and italic this asks whether a value is present, not whether it is true: bold set to
  // false still needs the font element to switch bold off.
  if (format.bold || format.italic || format.underline != Underline::None ||
      !format.font_colour.empty()) {
    out.append("<font>");
    append_switch(out, "b", format.bold);
    append_switch(out, "i", format.italic);
    if (format.underline == Underline::Single) out.append("<u/>");
    if (format.underline == Underline::Double) out.append("<u val=\"double\"/>");
    if (!format.font_colour.empty()) append_colour(out, "color", format.font_colour);
    out.append("</font>");
  }
  if (!format.number.empty()) {
    out.append("<numFmt");
    // The id comes from the same numbering as cell formats, so a code used by both shares one id.
    append_attribute(out, "numFmtId", styles.number_format_id(format.number));
    append_text_attribute(out, "formatCode", format.number);
    out.append("/>");
  }
  if (!format.fill.empty()) {
    out.append("<fill><patternFill patternType=\"solid\">");
    append_colour(out, "fgColor", format.fill);
    append_colour(out, "bgColor", format.fill);
    out.append("</patternFill></fill>");
  }
  if (has_border(format.border)) append_border(out, format.border);
  out.append("</dxf>");
}

}  // namespace

// General gives an empty code, which is_general maps to id 0. The other codes are not in
// BUILT_IN_FORMATS, so they take custom ids when registered.
std::string_view number_format_code(NumberFormat number) noexcept {
  switch (number) {
    case NumberFormat::Date:
      return "yyyy-mm-dd";
    case NumberFormat::DateTime:
      return "yyyy-mm-dd hh:mm:ss";
    case NumberFormat::Duration:
      return "[h]:mm:ss";
    case NumberFormat::General:
      break;
  }
  return "";
}

// Puts the default format at index 0 and its font at fontId 0. Fills and borders need no such
// entry, because build_styles_xml writes their defaults as fixed text.
StyleRegistry::StyleRegistry() {
  formats_.push_back(CellFormat{});
  fonts_.push_back(FontSpec{});
}

// The custom list is searched last, since index_of leaves general and built-in codes out of it.
// "0%" gives 9; with "yyyy-mm-dd" and "[h]:mm:ss" filed in that order, the second gives 165. A
// custom code that was not filed gets the id after the last one.
uint32_t StyleRegistry::number_format_id(std::string_view code) const {
  if (is_general(code)) return 0;
  if (const BuiltInFormat* format = built_in(code)) return format->id;
  const auto found = std::find(number_formats_.begin(), number_formats_.end(), code);
  return FIRST_CUSTOM_NUMBER_FORMAT + static_cast<uint32_t>(found - number_formats_.begin());
}

uint32_t StyleRegistry::index_of(const CellFormat& given) {
  // "General" is the plain format: one entry, whichever way it is named.
  if (given.number == "General") {
    // The recursion goes one level deep, as the cleared code no longer equals "General".
    CellFormat plain = given;
    plain.number.clear();
    return index_of(plain);
  }
  const CellFormat& format = given;
  // Searching before the limits are tested means that a known format still gets its index when the
  // registry is full.
  const auto found = std::find(formats_.begin(), formats_.end(), format);
  if (found != formats_.end()) return static_cast<uint32_t>(found - formats_.begin());
  // Both limits are tested before anything is filed, so a rejected format leaves the lists
  // unchanged.
  if (formats_.size() >= MAX_FORMATS) throw InternalFault("too many cell formats");
  if (format.number.size() > MAX_NUMBER_FORMAT_BYTES) throw InternalFault("number format too long");
  find_or_add(fonts_, format.font);
  if (!format.fill.empty()) find_or_add(fills_, format.fill);
  if (has_border(format.border)) {
    find_or_add(borders_, format.border);
  }
  // The same tests as in number_format_id, so exactly the codes that reach its custom branch are
  // filed.
  if (!is_general(format.number) && built_in(format.number) == nullptr) {
    find_or_add(number_formats_, format.number);
  }
  formats_.push_back(format);
  return static_cast<uint32_t>(formats_.size() - 1);
}

// These indexes count separately from those of index_of. Only the number format goes into a shared
// list; font, fill and border are written in full inside each differential format and need no id.
uint32_t StyleRegistry::differential_index_of(const DifferentialFormat& format) {
  const auto found =
      std::find(differential_formats_.begin(), differential_formats_.end(), format);
  if (found != differential_formats_.end()) {
    return static_cast<uint32_t>(found - differential_formats_.begin());
  }
  if (differential_formats_.size() >= MAX_FORMATS) {
    throw InternalFault("too many differential formats");
  }
  if (format.number.size() > MAX_NUMBER_FORMAT_BYTES) throw InternalFault("number format too long");
  if (!is_general(format.number) && built_in(format.number) == nullptr) {
    find_or_add(number_formats_, format.number);
  }
  differential_formats_.push_back(format);
  return static_cast<uint32_t>(differential_formats_.size() - 1);
}

// The order of the sections is the one the schema prescribes: number formats, fonts, fills,
// borders, base formats, cell formats, cell styles, differential formats.
ByteBuffer build_styles_xml(const StyleRegistry& styles, EmptyFill empty_fill) {
  ByteBuffer out = begin_part(1024, "styleSheet", NS_SPREADSHEETML_MAIN);
  out.append("\n");

  // Left out altogether when no custom code was filed, unlike the fonts, where the constructor
  // guarantees an entry.
  if (!styles.number_formats().empty()) {
    out.append("  ");
    append_count_open(out, "numFmts", styles.number_formats().size());
    for (const std::string& code : styles.number_formats()) {
      out.append("<numFmt");
      // The list holds each code once, so the ids run from 164 upwards in list order.
      append_attribute(out, "numFmtId", styles.number_format_id(code));
      append_text_attribute(out, "formatCode", code);
      out.append("/>");
    }
    out.append("</numFmts>\n");
  }

  out.append("  ");
  append_count_open(out, "fonts", styles.fonts().size());
  for (const FontSpec& font : styles.fonts()) append_font(out, font);
  out.append("</fonts>\n");

  out.append("  ");
  // The count includes the two fixed fills: three own fills give 5.
  append_count_open(out, "fills", FIRST_OWN_FILL + styles.fills().size());
  out.append(empty_fill == EmptyFill::Bare ? FILLS_BARE_START : FILLS_EXPLICIT_START);
  for (const Colour& fill : styles.fills()) append_fill(out, fill);
  out.append("</fills>\n");

  out.append("  ");
  append_count_open(out, "borders", FIRST_OWN_BORDER + styles.borders().size());
  out.append(EMPTY_BORDER);
  for (const BorderSpec& border : styles.borders()) append_border(out, border);
  out.append("</borders>\n");
  const bool link_style = uses_link_style(styles);
  if (link_style) {
    out.append(LINK_STYLE_XFS_OPEN);
    write_u32_decimal(out, position_of(styles.fonts(), hyperlink_format().font));
    out.append(LINK_STYLE_XFS_CLOSE);
  } else {
    out.append(STYLE_XFS);
  }

  out.append("  ");
  append_count_open(out, "cellXfs", styles.formats().size());
  // Written in list order, so an element's position is the index that index_of returned. Sorting
  // or skipping entries here would give cells the wrong format.
  for (const CellFormat& format : styles.formats()) append_cell_format(out, styles, format);
  out.append("</cellXfs>\n");

  const std::string_view close = link_style ? LINK_STYLE_SHEET_CLOSE : STYLE_SHEET_CLOSE;
  const std::vector<DifferentialFormat>& differential = styles.differential_formats();
  if (differential.empty()) {
    out.append(close);
    return out;
  }
  // After the cell styles, before the style sheet's end.
  constexpr std::string_view END = "</styleSheet>";
  // Drops the 13 characters of the closing tag, which END writes again after the differential
  // formats.
  out.append(close.substr(0, close.size() - END.size()));
  out.append("  ");
  append_count_open(out, "dxfs", differential.size());
  // List order matters here too: the position is the index handed out by differential_index_of.
  for (const DifferentialFormat& format : differential) {
    append_differential_format(out, styles, format);
  }
  out.append("</dxfs>\n");
  out.append(END);
  return out;
}

}  // namespace tabweave
