// The cell formats a workbook uses, collected while the workbook is put
// together, and the style sheet generated from them.
//
// Every cell format is an entry (an "xf") of the style sheet's cellXfs list;
// a cell refers to one by its index in the "s" attribute.  Index 0 is the
// plain format every unstyled cell uses.  Formats are added on request and
// handed out once: asking twice for the same format gives the same index, so
// the style sheet holds exactly the formats that the workbook's cells use.
#ifndef TABWEAVE_WORKBOOK_STYLE_REGISTRY_H
#define TABWEAVE_WORKBOOK_STYLE_REGISTRY_H

#include <cstdint>
#include <vector>

#include "common/byte_buffer.h"

namespace tabweave {

// How a number cell is shown.  Dates are day counts from the spreadsheet
// epoch (1899-12-30), times fractions of a day.
enum class NumberFormat : uint8_t {
  General = 0,   // the number as it is
  Date = 1,      // yyyy-mm-dd
  DateTime = 2,  // yyyy-mm-dd hh:mm:ss
  Duration = 3,  // [h]:mm:ss, hours past 24 kept
};
inline constexpr uint8_t NUMBER_FORMAT_COUNT = 4;

// One font of the style sheet: the workbook's default font, optionally bold,
// or the blue underlined font of links.
struct FontSpec {
  bool bold = false;
  bool link = false;
  bool operator==(const FontSpec& other) const noexcept {
    return bold == other.bold && link == other.link;
  }
};

enum class HorizontalAlignment : uint8_t { General, Center };

// The named cell style a format belongs to: Normal, or the applications'
// built-in Hyperlink style, which they apply to link cells and list by name.
enum class CellStyle : uint8_t { Normal, Hyperlink };

// One cell format: what a cell's "s" index stands for.
struct CellFormat {
  NumberFormat number = NumberFormat::General;
  FontSpec font;
  HorizontalAlignment horizontal = HorizontalAlignment::General;
  CellStyle style = CellStyle::Normal;
  bool operator==(const CellFormat& other) const noexcept {
    return number == other.number && font == other.font && horizontal == other.horizontal &&
           style == other.style;
  }
};

// The format of link cells: the Hyperlink cell style with its font.
inline CellFormat hyperlink_format() {
  CellFormat format;
  format.font.link = true;
  format.style = CellStyle::Hyperlink;
  return format;
}

// How the first (empty) fill of the style sheet is written.  Bare is the
// form the one-sheet routine has always written; some readers reject an
// empty patternFill element, so workbooks written for the R function spell
// the pattern out.
enum class EmptyFill : uint8_t { Bare, ExplicitNone };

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
  // The xf index of a plain cell shown with `number`.
  uint32_t number_format(NumberFormat number) { return index_of(CellFormat{number, {}, {}}); }

  const std::vector<CellFormat>& formats() const noexcept { return formats_; }
  // Fonts in order of first use; font 0 is the default font.
  const std::vector<FontSpec>& fonts() const noexcept { return fonts_; }
  // Custom number formats in order of first use (ids 164, 165, ...).
  const std::vector<NumberFormat>& number_formats() const noexcept { return number_formats_; }

 private:
  std::vector<CellFormat> formats_;
  std::vector<FontSpec> fonts_;
  std::vector<NumberFormat> number_formats_;
};

// The style sheet part ("xl/styles.xml") for the formats in `styles`.  With
// only the plain format and EmptyFill::Bare it is the one-format style sheet
// byte for byte.
ByteBuffer build_styles_xml(const StyleRegistry& styles, EmptyFill empty_fill);

}  // namespace tabweave

#endif
