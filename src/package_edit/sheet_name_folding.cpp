/*
 * Lower-cases names so that two spellings differing only in case give equal strings.
 * fold_sheet_name decodes the UTF-8 and passes each one- or two-byte character through
 * lower_code_point.
 */
#include "package_edit/sheet_name_folding.h"

#include <cstdint>

#include "package_reader/xml_scanner.h"

namespace tabweave {

namespace {

uint32_t lower_code_point(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  if (c <= 0xDE) return c == 0xD7 ? c : c + 32;              // Latin-1, not the sign ×
  // Capitals and small letters alternate here. Where capitals are even, setting the low bit lowers
  // them (0x100 to 0x101) and leaves small letters alone; where they are odd, one is added (0x139
  // to 0x13A).
  if (c >= 0x100 && c <= 0x137) return c | 1;                // Latin Extended-A pairs
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return c | 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x400 && c <= 0x40F) return c + 80;                // Cyrillic
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  return c;
}

}  // namespace

std::string fold_sheet_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const auto b0 = static_cast<unsigned char>(name[i]);
    // Only one- and two-byte sequences hold letters that fold here; the
    // rest is copied.
    if (b0 < 0x80) {
      out += static_cast<char>(lower_code_point(b0));
      ++i;
    } else if ((b0 & 0xE0) == 0xC0 && i + 1 < name.size() &&
               (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
      // The bytes C3 84 give 0xC4, which folds to 0xE4 and is written as C3 A4.
      const uint32_t c =
          ((b0 & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
      append_utf8(out, lower_code_point(c));
      i += 2;
    } else {
      out += name[i];
      ++i;
    }
  }
  return out;
}

}  // namespace tabweave
