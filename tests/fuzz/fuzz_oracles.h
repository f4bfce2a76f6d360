// Independent oracles for the fuzz targets: byte-by-byte escaping, the
// shortest double text derived from the exact decimal expansion, a strict
// XML well-formedness checker that builds a small element tree, the expected
// cells of a row, a ZIP reader and random column generation.
//
// Everything here is written from the file format's rules, not from the
// writer's code, so that a fault in the writer does not hide in its oracle.
#ifndef TABWEAVE_TESTS_FUZZ_ORACLES_H
#define TABWEAVE_TESTS_FUZZ_ORACLES_H

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../cpp/reference_escaping.h"
#include "common/column.h"

namespace tabweave {
namespace fuzz {

// Prints what failed with a printable excerpt of the offending bytes, then
// aborts so that libFuzzer saves the input.
[[noreturn]] inline void fail(const std::string& what, std::string_view bytes = {}) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n", what.c_str());
  if (!bytes.empty()) {
    std::string shown;
    for (size_t i = 0; i < bytes.size() && i < 600; ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b >= 0x20 && b < 0x7F && b != '\\') {
        shown += static_cast<char>(b);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        shown += hex;
      }
    }
    if (bytes.size() > 600) shown += "...";
    std::fprintf(stderr, "  bytes (%zu): %s\n", bytes.size(), shown.c_str());
  }
  std::abort();
}

inline void expect(bool ok, const std::string& what, std::string_view bytes = {}) {
  if (!ok) fail(what, bytes);
}

// --- escaping --------------------------------------------------------------

using testing_support::is_code_escape_at;
using testing_support::is_removed_control;
using testing_support::is_xml_noncharacter_at;
using testing_support::reference_escape;
using testing_support::reference_kept;

// What an XML parser reads from the escaped text: the kept text with the
// protected underscores as "_x005F_".
inline std::string reference_unescaped(std::string_view text) {
  const std::string kept = reference_kept(text);
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    out += is_code_escape_at(kept, i) ? std::string("_x005F_") : std::string(1, kept[i]);
  }
  return out;
}

// What a spreadsheet reader makes of XML character data: every "_xHHHH_",
// left to right, is the character U+HHHH (a surrogate code, which no
// reader can show, is kept as a marker that never equals real text).
inline std::string spreadsheet_decode(std::string_view xml_text) {
  std::string out;
  for (size_t i = 0; i < xml_text.size();) {
    if (!is_code_escape_at(xml_text, i)) {
      out += xml_text[i++];
      continue;
    }
    const std::string digits(xml_text.substr(i + 2, 4));
    const auto cp = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += "\xFF<surrogate>";
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    i += 7;
  }
  return out;
}

inline bool reference_space_preserve(std::string_view text) {
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

// --- UTF-8 -----------------------------------------------------------------

// Decodes one scalar value at `i`; returns its length or 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and values above
// U+10FFFF are invalid).
inline size_t utf8_decode(std::string_view s, size_t i, uint32_t* cp) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  uint32_t v;
  uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, v = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, v = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, v = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    v = (v << 6) | (at(i + k) & 0x3F);
  }
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

inline bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    uint32_t cp;
    const size_t n = utf8_decode(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// U+FFFE and U+FFFF are valid UTF-8 but not XML characters: the escaping
// removes them, and the checker rejects them should one get through.
inline bool is_xml_noncharacter(uint32_t cp) { return cp == 0xFFFE || cp == 0xFFFF; }

// The host passes only valid UTF-8: invalid bytes become '?'.  The
// noncharacters are valid UTF-8 and are passed on.
inline std::string make_valid_utf8(std::string_view raw) {
  std::string out;
  for (size_t i = 0; i < raw.size();) {
    uint32_t cp;
    const size_t n = utf8_decode(raw, i, &cp);
    if (n == 0) {
      out += '?';
      i += 1;
    } else {
      out.append(raw.substr(i, n));
      i += n;
    }
  }
  return out;
}

inline bool is_xml_char(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// --- XML -------------------------------------------------------------------

struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;  // decoded values
  std::vector<XmlElement> children;
  std::string text;  // all character data directly inside, decoded

  const std::string* attribute(std::string_view key) const {
    for (const auto& a : attributes) {
      if (a.first == key) return &a.second;
    }
    return nullptr;
  }
};

// A strict, small XML 1.0 parser for what the writer produces: an optional
// XML declaration, elements, attributes, character data and the predefined
// and numeric character references.  Comments, CDATA, processing
// instructions and DOCTYPE are rejected (the writer emits none).  With
// `strict_text` set, character data may not hold a raw > " or ' either: the
// writer escapes all five.
class XmlParser {
 public:
  XmlParser(std::string_view doc, bool strict_text) : s_(doc), strict_(strict_text) {}

  // A whole document; returns "" on success or the first problem found.
  std::string document(XmlElement* root) {
    if (s_.substr(0, 6) == "<?xml ") {
      const size_t end = s_.find("?>");
      if (end == std::string_view::npos) return "unterminated XML declaration";
      const std::string_view decl = s_.substr(0, end + 2);
      if (decl != "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>")
        return "unexpected XML declaration";
      pos_ = end + 2;
    }
    skip_space();
    if (pos_ >= s_.size() || s_[pos_] != '<') return "no root element";
    std::string err = element(root);
    if (!err.empty()) return err;
    skip_space();
    if (pos_ != s_.size()) return "content after the root element at " + std::to_string(pos_);
    return "";
  }

  // A sequence of elements with nothing between them (a run of rows).
  std::string fragment(std::vector<XmlElement>* out) {
    while (pos_ < s_.size()) {
      if (s_[pos_] != '<') return "character data between elements at " + std::to_string(pos_);
      out->emplace_back();
      std::string err = element(&out->back());
      if (!err.empty()) return err;
    }
    return "";
  }

 private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  static bool is_name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
  }
  static bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
  }
  void skip_space() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  std::string where() const { return " at " + std::to_string(pos_); }

  bool name(std::string* out) {
    const size_t start = pos_;
    if (pos_ >= s_.size() || !is_name_start(s_[pos_])) return false;
    ++pos_;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    out->assign(s_.substr(start, pos_ - start));
    return true;
  }

  // At '&': appends the referenced character.
  std::string reference(std::string* out) {
    const size_t semi = s_.find(';', pos_);
    if (semi == std::string_view::npos || semi - pos_ > 12) return "bad reference" + where();
    const std::string_view ref = s_.substr(pos_ + 1, semi - pos_ - 1);
    if (ref == "amp") {
      *out += '&';
    } else if (ref == "lt") {
      *out += '<';
    } else if (ref == "gt") {
      *out += '>';
    } else if (ref == "quot") {
      *out += '"';
    } else if (ref == "apos") {
      *out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string digits(ref.substr(hex ? 2 : 1));
      if (digits.empty() || digits.size() > 8) return "bad character reference" + where();
      uint32_t cp = 0;
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') {
          d = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          d = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          d = c - 'A' + 10;
        } else {
          return "bad character reference" + where();
        }
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      }
      if (!is_xml_char(cp)) return "reference to a non-character" + where();
      append_utf8(out, cp);
    } else {
      return "unknown entity &" + std::string(ref) + ";" + where();
    }
    pos_ = semi + 1;
    return "";
  }

  static void append_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (cp >> 18));
      *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // One character of data (text or attribute value) that is not markup.
  std::string data_char(std::string* out) {
    uint32_t cp;
    const size_t n = utf8_decode(s_, pos_, &cp);
    if (n == 0) return "invalid UTF-8" + where();
    if (!is_xml_char(cp)) return "character U+" + hex(cp) + " not allowed in XML" + where();
    out->append(s_.substr(pos_, n));
    pos_ += n;
    return "";
  }

  static std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
  }

  // At '<' of a start tag.  Iterative over nesting: an explicit stack of the
  // open elements (each lives in its parent's children, which do not change
  // while it is open).
  std::string element(XmlElement* root) {
    std::vector<XmlElement*> open;
    XmlElement* target = root;
    for (;;) {
      // Start tag at pos_.
      ++pos_;  // '<'
      if (pos_ < s_.size() && (s_[pos_] == '!' || s_[pos_] == '?' || s_[pos_] == '/'))
        return "unexpected markup" + where();
      if (!name(&target->name)) return "bad element name" + where();
      bool empty_element = false;
      for (;;) {
        const size_t before = pos_;
        skip_space();
        if (pos_ >= s_.size()) return "unterminated start tag";
        if (s_[pos_] == '>') {
          ++pos_;
          break;
        }
        if (s_[pos_] == '/') {
          if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '>') return "bad empty-element tag" + where();
          pos_ += 2;
          empty_element = true;
          break;
        }
        if (before == pos_) return "no space before attribute" + where();
        std::string key;
        if (!name(&key)) return "bad attribute name" + where();
        if (target->attribute(key) != nullptr) return "duplicate attribute " + key + where();
        skip_space();
        if (pos_ >= s_.size() || s_[pos_] != '=') return "attribute without '='" + where();
        ++pos_;
        skip_space();
        if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return "unquoted attribute" + where();
        const char quote = s_[pos_++];
        std::string value;
        for (;;) {
          if (pos_ >= s_.size()) return "unterminated attribute value";
          const char c = s_[pos_];
          if (c == quote) {
            ++pos_;
            break;
          }
          if (c == '<') return "'<' in attribute value" + where();
          std::string err = c == '&' ? reference(&value) : data_char(&value);
          if (!err.empty()) return err;
        }
        target->attributes.emplace_back(std::move(key), std::move(value));
      }
      if (!empty_element) {
        open.push_back(target);
      } else if (open.empty()) {
        return "";
      }
      // Content of the innermost open element until a child starts.
      XmlElement* current = open.back();
      for (;;) {
        if (pos_ >= s_.size()) return "unclosed element <" + current->name + ">";
        const char c = s_[pos_];
        if (c == '<') {
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
            pos_ += 2;
            std::string closing;
            if (!name(&closing)) return "bad end tag" + where();
            skip_space();
            if (pos_ >= s_.size() || s_[pos_] != '>') return "bad end tag" + where();
            ++pos_;
            if (closing != current->name)
              return "end tag </" + closing + "> closes <" + current->name + ">" + where();
            open.pop_back();
            if (open.empty()) return "";
            current = open.back();
            continue;
          }
          current->children.emplace_back();
          target = &current->children.back();
          break;
        }
        if (c == '&') {
          std::string err = reference(&current->text);
          if (!err.empty()) return err;
          continue;
        }
        if (c == '>' && (strict_ || s_.substr(pos_ >= 2 ? pos_ - 2 : 0, 3) == "]]>"))
          return "raw '>' in character data" + where();
        if (strict_ && (c == '"' || c == '\'')) return "raw quote in character data" + where();
        std::string err = data_char(&current->text);
        if (!err.empty()) return err;
      }
    }
  }

  std::string_view s_;
  bool strict_;
  size_t pos_ = 0;
};

// --- cell references and numbers ----------------------------------------------

// Bijective base 26: 0 -> "A", 25 -> "Z", 26 -> "AA".
inline std::string reference_letters(uint64_t index) {
  std::string letters;
  uint64_t n = index + 1;
  while (n > 0) {
    --n;
    letters.insert(letters.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return letters;
}

inline bool same_double(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

// Lays out the digits d1..dn times 10^k as the worksheet writes numbers.
inline std::string layout_double(bool negative, const std::string& digits, int k) {
  const int n = static_cast<int>(digits.size());
  const int p = n + k;
  std::string out = negative ? "-" : "";
  if (k >= 0 && p <= 16) {
    out += digits + std::string(static_cast<size_t>(k), '0') + ".0";
  } else if (p > 0 && p <= 16) {
    out += digits.substr(0, static_cast<size_t>(p)) + "." + digits.substr(static_cast<size_t>(p));
  } else if (p > -5 && p <= 0) {
    out += "0." + std::string(static_cast<size_t>(-p), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (n > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(p - 1);
  }
  return out;
}

// Reads "D e K" (an integer digit string times 10^K) with the C library's
// correctly rounded conversion.
inline double read_decimal(const std::string& digits, int k) {
  const std::string text = digits + "e" + std::to_string(k);
  return std::strtod(text.c_str(), nullptr);
}

// Adds one to a decimal digit string ("199" -> "200", "99" -> "100").
inline std::string increment_digits(std::string d) {
  for (size_t i = d.size(); i-- > 0;) {
    if (d[i] != '9') {
      ++d[i];
      return d;
    }
    d[i] = '0';
  }
  return "1" + d;
}

// The accepted texts of a finite double: one, or two when the value lies
// exactly halfway between the two shortest candidates.  Built from the exact
// decimal expansion that printf gives with enough digits (every double has
// at most 767 significant decimal digits), trying n = 1, 2, ... digits and,
// at each n, the two n-digit neighbours of the value.  Also checks that no
// (n-1)-digit string reads back to the value.
inline std::vector<std::string> reference_double_texts(double value) {
  const bool negative = std::signbit(value);
  const double x = std::fabs(value);
  if (x == 0.0) return {negative ? "-0.0" : "0.0"};
  static thread_local char exact[1024];
  std::snprintf(exact, sizeof exact, "%.780e", x);
  std::string all;
  const char* s = exact;
  all += *s++;
  if (*s == '.') {
    for (++s; *s != 'e'; ++s) all += *s;
  }
  const int e10 = std::atoi(s + 1);  // power of ten of the first digit
  for (int n = 1; n <= 17; ++n) {
    const std::string down = all.substr(0, static_cast<size_t>(n));
    const std::string rest = all.substr(static_cast<size_t>(n));
    const size_t nonzero = rest.find_first_not_of('0');
    const int k = e10 - n + 1;
    const bool down_ok = read_decimal(down, k) == x;
    const std::string up = increment_digits(down);
    const bool up_ok = nonzero != std::string::npos && read_decimal(up, k) == x;
    if (!down_ok && !up_ok) continue;
    // Compare the rest with one half of a unit in the last place.
    int vs_half;  // -1 below, 0 exactly half, 1 above
    if (nonzero == std::string::npos) {
      vs_half = -1;
    } else if (rest[0] != '5') {
      vs_half = rest[0] < '5' ? -1 : 1;
    } else {
      vs_half = rest.find_first_not_of('0', 1) == std::string::npos ? 0 : 1;
    }
    std::vector<std::pair<std::string, int>> picks;
    if (down_ok && (!up_ok || vs_half <= 0)) picks.emplace_back(down, k);
    if (up_ok && (!down_ok || vs_half >= 0)) picks.emplace_back(up, k);
    std::vector<std::string> texts;
    for (auto& [digits, kk] : picks) {
      // Only the carry of "9" into "10" can leave a trailing zero: any other
      // would mean a shorter string, already tried, reads back too.
      while (digits.size() > 1 && digits.back() == '0') {
        if (n != 1) fail("oracle: trailing zero after n > 1 for " + std::string(exact, 30));
        digits.pop_back();
        ++kk;
      }
      texts.push_back(layout_double(negative, digits, kk));
    }
    return texts;
  }
  fail("oracle: no text of 17 digits reads back");
}

// --- expected cells ----------------------------------------------------------

// Checks one parsed cell against the column's value at `data_row`, or
// reports the first difference.  `ref` is the expected reference.
inline std::string check_cell(const XmlElement& c, const Column& column, uint64_t data_row,
                              const std::string& ref) {
  if (c.name != "c") return "cell element named " + c.name;
  if (!c.text.empty()) return "character data directly in a cell";
  if (c.attributes.empty() || c.attributes[0].first != "r" || c.attributes[0].second != ref)
    return "cell reference is not " + ref;
  const std::string* t = c.attribute("t");
  const size_t attr_count = t == nullptr ? 1 : 2;
  if (c.attributes.size() != attr_count) return "extra attributes on " + ref;

  const auto single_v = [&](std::string* v) -> std::string {
    if (c.children.size() != 1 || c.children[0].name != "v" ||
        !c.children[0].attributes.empty() || !c.children[0].children.empty())
      return "cell " + ref + " is not one plain <v>";
    *v = c.children[0].text;
    return "";
  };
  std::string v;
  const size_t row = static_cast<size_t>(data_row);
  switch (column.kind) {
    case ColumnKind::Logical: {
      if (t == nullptr || *t != "b") return "logical cell " + ref + " without t=\"b\"";
      std::string err = single_v(&v);
      if (!err.empty()) return err;
      const char* want = column.ints[row] == 0 ? "0" : "1";
      if (v != want) return "logical cell " + ref + " holds " + v;
      return "";
    }
    case ColumnKind::Integer: {
      if (t != nullptr) return "integer cell " + ref + " with a type";
      std::string err = single_v(&v);
      if (!err.empty()) return err;
      if (v != std::to_string(column.ints[row])) return "integer cell " + ref + " holds " + v;
      return "";
    }
    case ColumnKind::Double: {
      const double x = column.doubles[row];
      std::string err = single_v(&v);
      if (!err.empty()) return err;
      if (std::isinf(x)) {
        if (t == nullptr || *t != "e" || v != "#DIV/0!") return "infinite cell " + ref + " is not #DIV/0!";
        return "";
      }
      if (t != nullptr) return "number cell " + ref + " with a type";
      if (!same_double(std::strtod(v.c_str(), nullptr), x)) return "number " + v + " does not read back";
      for (const std::string& want : reference_double_texts(x)) {
        if (v == want) return "";
      }
      return "number cell " + ref + " text " + v + " is not " + reference_double_texts(x)[0];
    }
    case ColumnKind::Text:
    case ColumnKind::Factor: {
      std::string_view s;
      if (!column.text_at(row, &s)) return "missing text wrote cell " + ref;
      if (t == nullptr || *t != "inlineStr") return "text cell " + ref + " without t=\"inlineStr\"";
      if (c.children.size() != 1 || c.children[0].name != "is" || !c.children[0].attributes.empty() ||
          !c.children[0].text.empty() || c.children[0].children.size() != 1)
        return "text cell " + ref + " is not one <is>";
      const XmlElement& te = c.children[0].children[0];
      if (te.name != "t" || !te.children.empty()) return "text cell " + ref + " without a plain <t>";
      const bool preserve = reference_space_preserve(s);
      const std::string* space = te.attribute("xml:space");
      if (te.attributes.size() != (preserve ? 1u : 0u) || (preserve && *space != "preserve"))
        return "text cell " + ref + " has the wrong xml:space";
      if (te.text != reference_unescaped(s)) return "text cell " + ref + " reads back differently";
      if (spreadsheet_decode(te.text) != reference_kept(s))
        return "text cell " + ref + " decodes to other text";
      return "";
    }
    case ColumnKind::FedText:
      return "fed text is not modelled here";
    case ColumnKind::Unsupported:
      return "unsupported column wrote cell " + ref;
  }
  return "unknown kind";
}

inline bool has_value(const Column& column, uint64_t data_row) {
  if (data_row >= static_cast<uint64_t>(column.count < 0 ? 0 : column.count)) return false;
  const size_t row = static_cast<size_t>(data_row);
  switch (column.kind) {
    case ColumnKind::Logical:
    case ColumnKind::Integer:
      return column.ints[row] != MISSING_INT32;
    case ColumnKind::Double:
      return !std::isnan(column.doubles[row]);
    case ColumnKind::Text:
      return !column.text.is_missing(row);
    case ColumnKind::Factor: {
      const int32_t code = column.ints[row];
      return code >= 1 && static_cast<size_t>(code) <= column.text.size() &&
             !column.text.is_missing(static_cast<size_t>(code - 1));
    }
    case ColumnKind::FedText:
    case ColumnKind::Unsupported:
      return false;
  }
  return false;
}

// Checks a parsed <row> element against the columns at one data row.
inline std::string check_row(const XmlElement& row, uint64_t data_row, uint32_t sheet_row,
                             const std::vector<Column>& columns) {
  if (row.name != "row") return "row element named " + row.name;
  if (!row.text.empty()) return "character data in a row";
  if (row.attributes.size() != 1 || row.attributes[0].first != "r" ||
      row.attributes[0].second != std::to_string(sheet_row))
    return "row attributes are not r=\"" + std::to_string(sheet_row) + "\"";
  size_t next = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!has_value(columns[i], data_row)) continue;
    if (next >= row.children.size()) return "row " + std::to_string(sheet_row) + " lacks cells";
    const std::string ref = reference_letters(i) + std::to_string(sheet_row);
    std::string err = check_cell(row.children[next++], columns[i], data_row, ref);
    if (!err.empty()) return err;
  }
  if (next != row.children.size()) return "row " + std::to_string(sheet_row) + " has extra cells";
  return "";
}

// --- random columns ------------------------------------------------------------

// Storage behind the borrowed numeric columns: it must outlive the columns.
struct FuzzTable {
  std::vector<std::unique_ptr<std::vector<int32_t>>> ints;
  std::vector<std::unique_ptr<std::vector<double>>> doubles;
  std::vector<Column> columns;
  uint64_t row_count = 0;
};

inline double special_double(FuzzedDataProvider& in) {
  static const uint64_t BITS[] = {
      0x7FF00000000007A2ull,  // the host's missing value
      0x7FF8000000000000ull,  // quiet NaN
      0xFFF8000000000001ull,  // negative NaN with payload
      0x7FF0000000000001ull,  // signalling NaN
      0x7FF0000000000000ull,  // +inf
      0xFFF0000000000000ull,  // -inf
      0x0000000000000000ull,  // 0
      0x8000000000000000ull,  // -0
      0x0000000000000001ull,  // smallest subnormal
      0x000FFFFFFFFFFFFFull,  // largest subnormal
      0x0010000000000000ull,  // smallest normal
      0x7FEFFFFFFFFFFFFFull,  // largest finite
      0x4340000000000000ull,  // 2^53
      0x4350000000000000ull,  // 2^54
  };
  uint64_t bits = BITS[in.ConsumeIntegralInRange<size_t>(0, sizeof BITS / sizeof BITS[0] - 1)];
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

inline double fuzz_double(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return special_double(in);
    case 1: {
      uint64_t bits = in.ConsumeIntegral<uint64_t>();
      double x;
      std::memcpy(&x, &bits, 8);
      return x;
    }
    case 2:  // whole numbers, dates and counts
      return static_cast<double>(in.ConsumeIntegralInRange<int64_t>(-(int64_t{1} << 55), int64_t{1} << 55));
    default:  // short decimals such as 0.1 or 2.5e-7
      return read_decimal(std::to_string(in.ConsumeIntegralInRange<int64_t>(-999999, 999999)),
                          in.ConsumeIntegralInRange<int>(-330, 310));
  }
}

inline int32_t fuzz_int(FuzzedDataProvider& in, bool logical) {
  static const int32_t SPECIAL[] = {MISSING_INT32, 0, 1, -1, 2, INT32_MAX, INT32_MIN + 1};
  if (in.ConsumeBool()) return SPECIAL[in.ConsumeIntegralInRange<size_t>(0, 6)];
  return logical ? in.ConsumeIntegralInRange<int32_t>(-3, 3) : in.ConsumeIntegral<int32_t>();
}

// Short random text: raw bytes (control bytes, markup, spaces at the ends)
// made valid UTF-8 as the host would, sometimes with a piece that random
// bytes rarely form: a carriage return, a spreadsheet character code, a
// noncharacter.
inline std::string fuzz_text(FuzzedDataProvider& in, size_t max_len) {
  static const char* const PIECES[] = {"\r", "\r\n", "_x0041_", "_xD83D_", "_x00",
                                       "_x", "\xEF\xBF\xBE", "\xEF\xBF\xBF"};
  std::string raw = in.ConsumeRandomLengthString(max_len);
  if (!raw.empty() && in.ConsumeBool()) {
    const size_t at = in.ConsumeIntegralInRange<size_t>(0, raw.size());
    raw.insert(at, PIECES[in.ConsumeIntegralInRange<size_t>(0, 7)]);
  }
  if (in.ConsumeBool()) raw = " " + raw;
  return make_valid_utf8(raw);
}

inline FuzzTable fuzz_table(FuzzedDataProvider& in, size_t max_columns, size_t max_rows,
                            size_t max_text) {
  FuzzTable table;
  const size_t ncol = in.ConsumeIntegralInRange<size_t>(0, max_columns);
  for (size_t c = 0; c < ncol; ++c) {
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, max_rows);
    const int kind = in.ConsumeIntegralInRange<int>(0, 5);
    switch (kind) {
      case 0:
      case 1: {
        auto values = std::make_unique<std::vector<int32_t>>();
        for (size_t r = 0; r < n; ++r) values->push_back(fuzz_int(in, kind == 0));
        table.columns.push_back(kind == 0 ? Column::logical(values->data(), static_cast<int64_t>(n))
                                          : Column::integer(values->data(), static_cast<int64_t>(n)));
        table.ints.push_back(std::move(values));
        break;
      }
      case 2: {
        auto values = std::make_unique<std::vector<double>>();
        for (size_t r = 0; r < n; ++r) values->push_back(fuzz_double(in));
        table.columns.push_back(Column::real(values->data(), static_cast<int64_t>(n)));
        table.doubles.push_back(std::move(values));
        break;
      }
      case 3: {
        TextCells cells;
        for (size_t r = 0; r < n; ++r) {
          if (in.ConsumeIntegralInRange<int>(0, 5) == 0) {
            cells.push_missing();
          } else {
            cells.push(fuzz_text(in, max_text));
          }
        }
        table.columns.push_back(Column::of_text(std::move(cells)));
        break;
      }
      case 4: {  // a factor: codes into a few levels, some out of range
        TextCells levels;
        const int level_count = in.ConsumeIntegralInRange<int>(0, 4);
        for (int l = 0; l < level_count; ++l) {
          if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
            levels.push_missing();
          } else {
            levels.push(fuzz_text(in, max_text));
          }
        }
        auto codes = std::make_unique<std::vector<int32_t>>();
        for (size_t r = 0; r < n; ++r) {
          codes->push_back(in.ConsumeBool() ? MISSING_INT32
                                            : in.ConsumeIntegralInRange<int32_t>(-1, level_count + 1));
        }
        table.columns.push_back(
            Column::factor(codes->data(), static_cast<int64_t>(n), std::move(levels)));
        table.ints.push_back(std::move(codes));
        break;
      }
      default:
        table.columns.push_back(Column::unsupported(static_cast<int64_t>(n)));
    }
    if (n > table.row_count) table.row_count = n;
  }
  return table;
}

// --- ZIP -----------------------------------------------------------------------

struct ZipEntry {
  std::string name;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t uncompressed_size = 0;
  std::string data;  // as stored
};

inline uint64_t read_le(std::string_view s, size_t at, size_t width) {
  if (at > s.size() || width > s.size() - at) fail("ZIP: record runs past the end of the file");
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v |= uint64_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
  return v;
}

// Reads the archive through its central directory and checks that every
// local header agrees with it and that the records tile the file.
inline std::vector<ZipEntry> read_zip(std::string_view file) {
  if (file.size() < 22) fail("ZIP: shorter than an end record");
  const size_t end = file.size() - 22;
  if (read_le(file, end, 4) != 0x06054B50u) fail("ZIP: no end record at the very end");
  const uint64_t count = read_le(file, end + 10, 2);
  const uint64_t cd_size = read_le(file, end + 12, 4);
  const uint64_t cd_offset = read_le(file, end + 16, 4);
  if (read_le(file, end + 8, 2) != count) fail("ZIP: entry counts differ");
  if (cd_offset + cd_size != end) fail("ZIP: central directory does not end at the end record");
  std::vector<ZipEntry> entries;
  size_t at = static_cast<size_t>(cd_offset);
  size_t next_local = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (read_le(file, at, 4) != 0x02014B50u) fail("ZIP: bad central header");
    ZipEntry e;
    e.method = static_cast<uint16_t>(read_le(file, at + 10, 2));
    e.crc = static_cast<uint32_t>(read_le(file, at + 16, 4));
    const uint64_t csize = read_le(file, at + 20, 4);
    e.uncompressed_size = read_le(file, at + 24, 4);
    const size_t name_len = static_cast<size_t>(read_le(file, at + 28, 2));
    const size_t extra_len = static_cast<size_t>(read_le(file, at + 30, 2));
    const size_t comment_len = static_cast<size_t>(read_le(file, at + 32, 2));
    const uint64_t local = read_le(file, at + 42, 4);
    if (at + 46 + name_len > file.size()) fail("ZIP: central name past the end");
    e.name = std::string(file.substr(at + 46, name_len));
    at += 46 + name_len + extra_len + comment_len;
    if (local != next_local) fail("ZIP: local header of " + e.name + " not where expected");
    if (read_le(file, local, 4) != 0x04034B50u) fail("ZIP: bad local header");
    if (read_le(file, local + 8, 2) != e.method || read_le(file, local + 14, 4) != e.crc ||
        read_le(file, local + 18, 4) != csize || read_le(file, local + 22, 4) != e.uncompressed_size)
      fail("ZIP: local and central headers of " + e.name + " differ");
    const size_t lname = static_cast<size_t>(read_le(file, local + 26, 2));
    const size_t lextra = static_cast<size_t>(read_le(file, local + 28, 2));
    if (file.substr(static_cast<size_t>(local) + 30, lname) != e.name) fail("ZIP: local name differs");
    const size_t data_at = static_cast<size_t>(local) + 30 + lname + lextra;
    if (data_at + csize > cd_offset) fail("ZIP: data of " + e.name + " runs into the directory");
    e.data = std::string(file.substr(data_at, static_cast<size_t>(csize)));
    next_local = data_at + static_cast<size_t>(csize);
    entries.push_back(std::move(e));
  }
  if (at != end) fail("ZIP: central directory size disagrees with its records");
  if (next_local != cd_offset) fail("ZIP: bytes between the last entry and the directory");
  return entries;
}

// Inflates a complete raw DEFLATE stream; fails on anything else.
inline std::string inflate_all(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) fail("inflateInit2");
  std::string out;
  std::vector<unsigned char> buf(1 << 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc;
  do {
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      fail("inflate: stream broken or without final block (" + std::to_string(rc) + ")");
    }
  } while (rc != Z_STREAM_END);
  const uInt left = zs.avail_in;
  inflateEnd(&zs);
  if (left != 0) fail("inflate: bytes after the final block");
  return out;
}

inline uint32_t zlib_crc32(std::string_view data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace fuzz
}  // namespace tabweave

#endif
