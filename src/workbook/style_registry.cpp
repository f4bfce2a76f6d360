#include "workbook/style_registry.h"

#include <algorithm>
#include <string_view>

#include "common/internal_fault.h"
#include "workbook/package_parts.h"
#include "xml/column_letters.h"

namespace tabweave {

namespace {

// Ids below 164 are the applications' built-in formats (14, the built-in
// date, follows the reader's locale); ours are written out in full.
constexpr uint32_t FIRST_CUSTOM_NUMBER_FORMAT = 164;

std::string_view format_code(NumberFormat number) {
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
  return "General";
}

template <typename T>
uint32_t find_or_add(std::vector<T>& list, const T& value) {
  const auto found = std::find(list.begin(), list.end(), value);
  if (found != list.end()) return static_cast<uint32_t>(found - list.begin());
  list.push_back(value);
  return static_cast<uint32_t>(list.size() - 1);
}

constexpr std::string_view FONT_PLAIN = "<font><sz val=\"11\"/><name val=\"Calibri\"/></font>";
constexpr std::string_view FONT_BOLD = "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>";
constexpr std::string_view FONT_LINK =
    "<font><u/><sz val=\"11\"/><color rgb=\"FF0563C1\"/><name val=\"Calibri\"/></font>";
constexpr std::string_view FILLS_BARE =
    "  <fills count=\"2\"><fill><patternFill/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>\n";
constexpr std::string_view FILLS_EXPLICIT =
    "  <fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>\n";
constexpr std::string_view BORDERS =
    "  <borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "</borders>\n";
constexpr std::string_view PLAIN_STYLE_XFS =
    "  <cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "</cellStyleXfs>\n";
constexpr std::string_view STYLE_SHEET_CLOSE =
    "  <cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
    "</cellStyles>\n"
    "</styleSheet>";
// With the Hyperlink style: its base format (xfId 1) and its name.
constexpr std::string_view LINK_STYLE_XFS_OPEN =
    "  <cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"";
constexpr std::string_view LINK_STYLE_XFS_CLOSE =
    "\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"0\" applyFill=\"0\" applyBorder=\"0\" "
    "applyAlignment=\"0\" applyProtection=\"0\"/></cellStyleXfs>\n";
constexpr std::string_view LINK_STYLE_SHEET_CLOSE =
    "  <cellStyles count=\"2\"><cellStyle name=\"Hyperlink\" xfId=\"1\" builtinId=\"8\"/>"
    "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>\n"
    "</styleSheet>";

void append_count_open(ByteBuffer& out, std::string_view element, size_t count) {
  out.append("<");
  out.append(element);
  out.append(" count=\"");
  write_u32_decimal(out, static_cast<uint32_t>(count));
  out.append("\">");
}

void append_attribute(ByteBuffer& out, std::string_view name, uint32_t value) {
  out.append(" ");
  out.append(name);
  out.append("=\"");
  write_u32_decimal(out, value);
  out.append("\"");
}

uint32_t number_format_id(const StyleRegistry& styles, NumberFormat number) {
  if (number == NumberFormat::General) return 0;
  const auto& custom = styles.number_formats();
  const auto found = std::find(custom.begin(), custom.end(), number);
  return FIRST_CUSTOM_NUMBER_FORMAT + static_cast<uint32_t>(found - custom.begin());
}

uint32_t font_id(const StyleRegistry& styles, const FontSpec& font) {
  return static_cast<uint32_t>(std::find(styles.fonts().begin(), styles.fonts().end(), font) -
                               styles.fonts().begin());
}

bool uses_link_style(const StyleRegistry& styles) {
  for (const CellFormat& format : styles.formats()) {
    if (format.style == CellStyle::Hyperlink) return true;
  }
  return false;
}

void append_cell_format(ByteBuffer& out, const StyleRegistry& styles, const CellFormat& format) {
  const uint32_t font = font_id(styles, format.font);
  out.append("<xf");
  append_attribute(out, "numFmtId", number_format_id(styles, format.number));
  append_attribute(out, "fontId", font);
  out.append(format.style == CellStyle::Hyperlink ? " fillId=\"0\" borderId=\"0\" xfId=\"1\""
                                                   : " fillId=\"0\" borderId=\"0\" xfId=\"0\"");
  if (format.number != NumberFormat::General) out.append(" applyNumberFormat=\"1\"");
  if (font != 0) out.append(" applyFont=\"1\"");
  if (format.horizontal == HorizontalAlignment::Center) {
    out.append(" applyAlignment=\"1\"><alignment horizontal=\"center\"/></xf>");
  } else {
    out.append("/>");
  }
}

}  // namespace

StyleRegistry::StyleRegistry() {
  formats_.push_back(CellFormat{});
  fonts_.push_back(FontSpec{});
}

uint32_t StyleRegistry::index_of(const CellFormat& format) {
  const auto found = std::find(formats_.begin(), formats_.end(), format);
  if (found != formats_.end()) return static_cast<uint32_t>(found - formats_.begin());
  if (formats_.size() >= MAX_FORMATS) throw InternalFault("too many cell formats");
  find_or_add(fonts_, format.font);
  if (format.number != NumberFormat::General) find_or_add(number_formats_, format.number);
  formats_.push_back(format);
  return static_cast<uint32_t>(formats_.size() - 1);
}

ByteBuffer build_styles_xml(const StyleRegistry& styles, EmptyFill empty_fill) {
  ByteBuffer out = begin_part(1024, "styleSheet", NS_SPREADSHEETML_MAIN);
  out.append("\n");

  if (!styles.number_formats().empty()) {
    out.append("  ");
    append_count_open(out, "numFmts", styles.number_formats().size());
    for (NumberFormat number : styles.number_formats()) {
      out.append("<numFmt");
      append_attribute(out, "numFmtId", number_format_id(styles, number));
      out.append(" formatCode=\"");
      out.append(format_code(number));
      out.append("\"/>");
    }
    out.append("</numFmts>\n");
  }

  out.append("  ");
  append_count_open(out, "fonts", styles.fonts().size());
  for (const FontSpec& font : styles.fonts()) {
    out.append(font.link ? FONT_LINK : font.bold ? FONT_BOLD : FONT_PLAIN);
  }
  out.append("</fonts>\n");

  out.append(empty_fill == EmptyFill::Bare ? FILLS_BARE : FILLS_EXPLICIT);
  out.append(BORDERS);
  const bool link_style = uses_link_style(styles);
  if (link_style) {
    out.append(LINK_STYLE_XFS_OPEN);
    write_u32_decimal(out, font_id(styles, hyperlink_format().font));
    out.append(LINK_STYLE_XFS_CLOSE);
  } else {
    out.append(PLAIN_STYLE_XFS);
  }

  out.append("  ");
  append_count_open(out, "cellXfs", styles.formats().size());
  for (const CellFormat& format : styles.formats()) append_cell_format(out, styles, format);
  out.append("</cellXfs>\n");

  out.append(link_style ? LINK_STYLE_SHEET_CLOSE : STYLE_SHEET_CLOSE);
  return out;
}

}  // namespace tabweave
