// Our cell formats added to an existing workbook's style sheet.  The old
// number formats, fonts, fills, borders, cell formats and differential
// formats keep their indices (the old sheets' cells and rules point at
// them); ours are appended after them, with their references to each other
// moved along, and our cells and rules then use the moved indices.
#ifndef TABWEAVE_PACKAGE_EDIT_STYLE_MERGE_H
#define TABWEAVE_PACKAGE_EDIT_STYLE_MERGE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace tabweave {

// Spreadsheet applications refuse a style sheet with more cell formats.
inline constexpr uint32_t MAX_MERGED_FORMATS = 64000;

struct MergedStyles {
  std::string text;      // the new style sheet
  std::string problem;   // why none could be made ("" when `text` is set)
  uint32_t base = 0;     // our format k (k > 0) is the merged format base + k
  // Our differential format k is the merged one differential_base + k.
  uint32_t differential_base = 0;

  uint32_t merged_index(uint32_t ours) const { return ours == 0 ? 0 : base + ours; }
  uint32_t merged_differential(uint32_t ours) const { return differential_base + ours; }
};

// `existing` and `ours` are whole style sheet parts; `ours` is one this
// writer generated.  Format 0 of ours, the plain format, stays 0: an
// unstyled cell uses the workbook's own plain format.
MergedStyles merge_styles(std::string_view existing, std::string_view ours);

}  // namespace tabweave

#endif
