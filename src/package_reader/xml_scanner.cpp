/*
 * Turns part text into a stream of tags with byte spans, and splices edits back into such text.
 * `XmlScanner::next` moves `at_` forward past one tag per call, counts open elements in `open_`,
 * and leaves the tag's level in `depth_`. Names and raw values are views into the scanned text,
 * which must outlive them; `value` makes an unescaped copy. `apply_edits` takes offsets of the
 * kind the scanner reports and builds a new string, leaving its input as it was.
 */
#include "package_reader/xml_scanner.h"

#include <algorithm>
#include <cstdint>

#include "common/internal_fault.h"

namespace tabweave {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Defined by exclusion, so bytes of UTF-8 names pass. The colon passes too, which lets
// `split_name` see prefix and local name together.
bool is_name_char(char c) {
  return !is_space(c) && c != '=' && c != '>' && c != '/' && c != '<' && c != '"' && c != '\'';
}

void split_name(std::string_view name, std::string_view& prefix, std::string_view& local) {
  const size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    prefix = {};
    local = name;
  } else {
    prefix = name.substr(0, colon);
    local = name.substr(colon + 1);
  }
}

}  // namespace

// The lead byte carries the top bits and each following byte six more: 0xE9 becomes 0xC0 | 3 =
// 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// With prefix "x", "<c><v/></c>" becomes "<x:c><x:v/></x:c>". Attribute names stay unprefixed.
std::string prefixed_elements(std::string_view snippet, std::string_view prefix) {
  if (prefix.empty()) return std::string(snippet);
  std::string out;
  out.reserve(snippet.size() * 2);
  for (size_t i = 0; i < snippet.size(); ++i) {
    out += snippet[i];
    if (snippet[i] != '<') continue;
    if (i + 1 < snippet.size() && snippet[i + 1] == '/') {
      out += '/';
      ++i;
    }
    out += prefix;
    out += ':';
  }
  return out;
}

std::string xml_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t semi = text.find(';', i);
    // Without a closing semicolon no entity can follow, so the rest is copied as it stands.
    if (semi == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    const std::string_view entity = text.substr(i + 1, semi - i - 1);
    if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "amp") {
      out += '&';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity.size() > 1 && entity[0] == '#') {
      const bool hex = entity[1] == 'x';
      uint32_t cp = 0;
      // Builds the number digit by digit: "#x41" gives 4, then 4 * 16 + 1 = 65. Testing `cp`
      // before each step keeps the multiplication within 32 bits.
      for (char c : entity.substr(hex ? 2 : 1)) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                        : -1;
        if (digit < 0 || cp > 0x10FFFF) break;
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
      }
      append_utf8(out, cp);
    } else {
      // An unknown entity is kept whole, with its "&" and ";".
      out += text.substr(i, semi - i + 1);
    }
    i = semi;
  }
  return out;
}

std::string XmlAttribute::value() const { return xml_unescape(raw); }

const XmlAttribute* XmlTag::find(std::string_view local_name) const {
  for (const XmlAttribute& a : attributes) {
    // Requiring no prefix keeps r:id from being taken for a plain id.
    if (a.local == local_name && a.prefix.empty()) return &a;
  }
  return nullptr;
}

const XmlAttribute* XmlTag::find_prefixed(std::string_view local_name) const {
  for (const XmlAttribute& a : attributes) {
    // Namespace declarations are skipped: xmlns:id binds a prefix and is not an id.
    if (a.local == local_name && !a.prefix.empty() && a.prefix != "xmlns") return &a;
  }
  return nullptr;
}

bool XmlScanner::next(XmlTag& tag) {
  // A failure is final, so a caller's loop ends and can ask `failed` afterwards.
  if (failed_) return false;
  for (;;) {
    const size_t lt = text_.find('<', at_);
    if (lt == std::string_view::npos) {
      at_ = text_.size();
      // Running out of tags is a normal end only when every opened element has been closed.
      if (open_ != 0) return fail();
      return false;
    }
    const std::string_view rest = text_.substr(lt);
    // Constructs that are not elements, each skipped whole.
    std::string_view closer;
    // Comments and CDATA are tested before the general "<!", since they may contain ">" and need
    // their longer closers.
    if (rest.substr(0, 4) == "<!--") {
      closer = "-->";
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      closer = "]]>";
    } else if (rest.substr(0, 2) == "<?") {
      closer = "?>";
    } else if (rest.substr(0, 2) == "<!") {
      closer = ">";
    }
    if (!closer.empty()) {
      const size_t stop = text_.find(closer, lt + 2);
      if (stop == std::string_view::npos) return fail();
      at_ = stop + closer.size();
      continue;
    }
    // Resets the caller's tag, so no attributes remain from the previous one.
    tag = XmlTag();
    tag.begin = lt;
    size_t i = lt + 1;
    if (i < text_.size() && text_[i] == '/') {
      tag.kind = XmlTag::Kind::Close;
      ++i;
    }
    const size_t name_start = i;
    while (i < text_.size() && is_name_char(text_[i])) ++i;
    if (i == name_start) return fail();
    split_name(text_.substr(name_start, i - name_start), tag.prefix, tag.local);
    for (;;) {
      while (i < text_.size() && is_space(text_[i])) ++i;
      if (i >= text_.size()) return fail();
      if (text_[i] == '>') {
        ++i;
        break;
      }
      if (text_[i] == '/' && i + 1 < text_.size() && text_[i + 1] == '>') {
        if (tag.kind == XmlTag::Kind::Close) return fail();
        tag.kind = XmlTag::Kind::Empty;
        i += 2;
        break;
      }
      // After its name an end tag may hold only white space.
      if (tag.kind == XmlTag::Kind::Close) return fail();
      const size_t attr_start = i;
      while (i < text_.size() && is_name_char(text_[i])) ++i;
      if (i == attr_start) return fail();
      XmlAttribute attribute;
      split_name(text_.substr(attr_start, i - attr_start), attribute.prefix, attribute.local);
      while (i < text_.size() && is_space(text_[i])) ++i;
      if (i >= text_.size() || text_[i] != '=') return fail();
      ++i;
      while (i < text_.size() && is_space(text_[i])) ++i;
      if (i >= text_.size() || (text_[i] != '"' && text_[i] != '\'')) return fail();
      const char quote = text_[i];
      // Only the same quote ends the value, so ">" , "/" and the other quote may appear inside it.
      const size_t close = text_.find(quote, i + 1);
      if (close == std::string_view::npos) return fail();
      attribute.value_begin = i + 1;
      attribute.raw = text_.substr(i + 1, close - i - 1);
      tag.attributes.push_back(attribute);
      i = close + 1;
    }
    tag.end = i;
    at_ = i;
    // Both tags of an element report the same depth: opening takes the count before raising it,
    // closing takes it after lowering it. For <a><b/></a> the depths are 0, 1 and 0.
    switch (tag.kind) {
      case XmlTag::Kind::Open:
        depth_ = open_++;
        break;
      case XmlTag::Kind::Close:
        if (open_ == 0) return fail();
        depth_ = --open_;
        break;
      case XmlTag::Kind::Empty:
        depth_ = open_;
        break;
    }
    return true;
  }
}

std::string apply_edits(std::string_view text, std::vector<TextEdit> edits) {
  // A stable sort keeps insertions at the same position in the order they were given.
  std::stable_sort(edits.begin(), edits.end(),
                   [](const TextEdit& a, const TextEdit& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size() + 1024);
  size_t at = 0;
  for (const TextEdit& edit : edits) {
    // An edit may start exactly where the previous one ended. In "abcd", replacing [1, 2) with "X"
    // and inserting "Y" at 3 gives "aXcYd".
    if (edit.begin < at || edit.end < edit.begin || edit.end > text.size()) {
      throw InternalFault("overlapping part edits");
    }
    out.append(text.substr(at, edit.begin - at));
    out.append(edit.with);
    at = edit.end;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace tabweave
