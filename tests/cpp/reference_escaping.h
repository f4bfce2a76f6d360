// The escaping rules of cell text, written out plainly one byte at a time:
// the oracle that the C++ tests and the fuzzers compare the fast escaper
// with.  No dependencies beyond the standard library, so both builds share it.
#ifndef TABWEAVE_TESTS_REFERENCE_ESCAPING_H
#define TABWEAVE_TESTS_REFERENCE_ESCAPING_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tabweave {
namespace testing_support {

inline bool is_removed_control(unsigned char b) {
  return b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D;
}

// U+FFFE or U+FFFF (EF BF BE / EF BF BF) at `i`: not XML characters, dropped.
inline bool is_xml_noncharacter_at(std::string_view text, size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xEF &&
         static_cast<unsigned char>(text[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
          static_cast<unsigned char>(text[i + 2]) == 0xBF);
}

// The text a reader gets back: the input less the removed control bytes and
// the noncharacters.
inline std::string reference_kept(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_xml_noncharacter_at(text, i)) {
      i += 2;
      continue;
    }
    const char c = text[i];
    if (!is_removed_control(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

inline bool is_hex_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "_xHHHH_" at `i`, which spreadsheet readers decode as the character U+HHHH.
inline bool is_code_escape_at(std::string_view text, size_t i) {
  return i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' &&
         is_hex_char(text[i + 2]) && is_hex_char(text[i + 3]) && is_hex_char(text[i + 4]) &&
         is_hex_char(text[i + 5]) && text[i + 6] == '_';
}

// One byte of the kept text at a time, straight from the rules of the
// format: five entities, CR as a reference, and the underscore of every
// "_xHHHH_" written as "_x005F_".
inline std::string reference_escape(std::string_view text) {
  const std::string kept = reference_kept(text);
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    const char c = kept[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\r': out += "&#13;"; break;
      case '_': out += is_code_escape_at(kept, i) ? "_x005F_" : "_"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace testing_support
}  // namespace tabweave

#endif
