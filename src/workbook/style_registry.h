// The cell formats a workbook uses, collected while the workbook is put
// together, and the style sheet generated from them.
//
// Every cell format is an entry (an "xf") of the style sheet's cellXfs list;
// a cell refers to one by its index in the "s" attribute.  Index 0 is the
// plain format every unstyled cell uses.  Formats are added on request and
// handed out once: asking twice for the same format gives the same index, so
// the style sheet holds exactly the formats that the workbook's cells use.
// Fonts, fills, borders and number format codes are shared the same way
// between the formats that use them.
#ifndef TABWEAVE_WORKBOOK_STYLE_REGISTRY_H
#define TABWEAVE_WORKBOOK_STYLE_REGISTRY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"

namespace tabweave {

// The writer's own formats for dates and times.  Dates are day counts from
// the spreadsheet epoch (1899-12-30), times fractions of a day.
enum class NumberFormat : uint8_t {
  General = 0,   // the number as it is
  Date = 1,      // yyyy-mm-dd
  DateTime = 2,  // yyyy-mm-dd hh:mm:ss
  Duration = 3,  // [h]:mm:ss, hours past 24 kept
};
inline constexpr uint8_t NUMBER_FORMAT_COUNT = 4;

// The format code of `number` ("" for General).
std::string_view number_format_code(NumberFormat number) noexcept;

// A colour as the style sheet writes it: "AARRGGBB" in upper-case hex, or
// empty for the application's automatic colour.
using Colour = std::string;

enum class Underline : uint8_t { None, Single, Double };

// One font of the style sheet; the default is the workbook's default font.
struct FontSpec {
  bool bold = false;
  bool italic = false;
  Underline underline = Underline::None;
  double size = 11;
  Colour colour;
  std::string name = "Calibri";
  bool operator==(const FontSpec& other) const noexcept {
    return bold == other.bold && italic == other.italic && underline == other.underline &&
           size == other.size && colour == other.colour && name == other.name;
  }
};

// The line drawn on the chosen sides of a cell.
enum class BorderLine : uint8_t { None, Thin, Medium, Thick, Dashed, Dotted, Double, Hair };
// Sides as bits, in the order the style sheet lists them.
enum BorderSide : uint8_t {
  BORDER_LEFT = 1,
  BORDER_RIGHT = 2,
  BORDER_TOP = 4,
  BORDER_BOTTOM = 8,
  BORDER_ALL = 15
};

struct BorderSpec {
  BorderLine line = BorderLine::None;
  uint8_t sides = 0;  // BorderSide bits; no line without sides
  Colour colour;
  bool operator==(const BorderSpec& other) const noexcept {
    return line == other.line && sides == other.sides && colour == other.colour;
  }
};

enum class HorizontalAlignment : uint8_t { General, Left, Center, Right, Fill, Justify };
enum class VerticalAlignment : uint8_t { Default, Top, Center, Bottom };

// The named cell style a format belongs to: Normal, or the applications'
// built-in Hyperlink style, which they apply to link cells and list by name.
enum class CellStyle : uint8_t { Normal, Hyperlink };

// One cell format: what a cell's "s" index stands for.
struct CellFormat {
  // The number format code; empty: General.
  std::string number;
  FontSpec font;
  Colour fill;  // a solid background; empty: none
  BorderSpec border;
  HorizontalAlignment horizontal = HorizontalAlignment::General;
  VerticalAlignment vertical = VerticalAlignment::Default;
  bool wrap = false;
  CellStyle style = CellStyle::Normal;
  bool operator==(const CellFormat& other) const noexcept {
    return number == other.number && font == other.font && fill == other.fill &&
           border == other.border && horizontal == other.horizontal &&
           vertical == other.vertical && wrap == other.wrap && style == other.style;
  }
};

// The colour of link text, as the applications' Hyperlink style has it.
inline constexpr std::string_view LINK_COLOUR = "FF0563C1";

// The format of link cells: the Hyperlink cell style with its blue,
// underlined font.
inline CellFormat hyperlink_format() {
  CellFormat format;
  format.font.underline = Underline::Single;
  format.font.colour = LINK_COLOUR;
  format.style = CellStyle::Hyperlink;
  return format;
}

// What a conditional format changes in the cells its rule matches (a
// "dxf" of the style sheet): every field left unset keeps the cell's own
// look.  The applications take only number format, font style and colour,
// fill and border from it.
struct DifferentialFormat {
  std::string number;  // a number format code; empty: the cell's own
  std::optional<bool> bold;
  std::optional<bool> italic;
  Underline underline = Underline::None;  // None: the cell's own
  Colour font_colour;
  Colour fill;
  BorderSpec border;
  bool operator==(const DifferentialFormat& other) const noexcept {
    return number == other.number && bold == other.bold && italic == other.italic &&
           underline == other.underline && font_colour == other.font_colour &&
           fill == other.fill && border == other.border;
  }
};

// How the first (empty) fill of the style sheet is written.  Bare is the
// form the one-sheet routine has always written; some readers reject an
// empty patternFill element, so workbooks written for the R function spell
// the pattern out.
enum class EmptyFill : uint8_t { Bare, ExplicitNone };

// The longest number format code the applications accept.
inline constexpr size_t MAX_NUMBER_FORMAT_BYTES = 255;

// Cell formats live in a list that only grows; indices stay valid.  Spreadsheet
// applications accept about 64,000 formats; a workbook needs a handful, and
// `index_of` refuses (InternalFault) beyond MAX_FORMATS so that an index
// always fits the fixed room the cell writer keeps for it.
class StyleRegistry {
 public:
  static constexpr uint32_t MAX_FORMATS = 60000;

  StyleRegistry();

  // The xf index of `format`, added on first request.
  uint32_t index_of(const CellFormat& format);
  // The dxf index of `format`, added on first request (from 0: no entry
  // is reserved).  Its number format shares the ids of the cell formats'.
  uint32_t differential_index_of(const DifferentialFormat& format);
  // The xf index of a plain cell shown with `number`.
  uint32_t number_format(NumberFormat number) {
    CellFormat format;
    format.number = number_format_code(number);
    return index_of(format);
  }

  const std::vector<CellFormat>& formats() const noexcept { return formats_; }
  // Fonts, fills (after the two every style sheet starts with) and borders
  // (after the empty one) in order of first use; font 0 is the default font.
  const std::vector<FontSpec>& fonts() const noexcept { return fonts_; }
  const std::vector<Colour>& fills() const noexcept { return fills_; }
  const std::vector<BorderSpec>& borders() const noexcept { return borders_; }
  // Number format codes without a built-in id, in order of first use (ids
  // 164, 165, ...).
  const std::vector<std::string>& number_formats() const noexcept { return number_formats_; }
  const std::vector<DifferentialFormat>& differential_formats() const noexcept {
    return differential_formats_;
  }

  // The numFmtId of `code`: 0 for General, the built-in id of a code every
  // application shows the same way in every locale, else its custom id.
  uint32_t number_format_id(std::string_view code) const;

 private:
  std::vector<CellFormat> formats_;
  std::vector<FontSpec> fonts_;
  std::vector<Colour> fills_;
  std::vector<BorderSpec> borders_;
  std::vector<std::string> number_formats_;
  std::vector<DifferentialFormat> differential_formats_;
};

// The style sheet part ("xl/styles.xml") for the formats in `styles`.  With
// only the plain format and EmptyFill::Bare it is the one-format style sheet
// byte for byte; differential formats, when there are any, follow the cell
// styles as the "dxfs" list.
ByteBuffer build_styles_xml(const StyleRegistry& styles, EmptyFill empty_fill);

}  // namespace tabweave

#endif
