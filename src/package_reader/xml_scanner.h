// A small scanner of the XML of package parts: it hands out the tags in
// document order with their byte spans, so that a part can be edited by
// splicing a few spans and keeping every other byte as it was.  Namespace
// prefixes are split off (parts may use any prefix); comments, processing
// instructions, CDATA and the document type are skipped; text between tags
// is not reported.
#ifndef TABWEAVE_PACKAGE_READER_XML_SCANNER_H
#define TABWEAVE_PACKAGE_READER_XML_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabweave {

struct XmlAttribute {
  std::string_view prefix;  // "" when unprefixed
  std::string_view local;
  std::string_view raw;      // the value as written, entities not replaced
  size_t value_begin = 0;    // the span of `raw` in the text
  std::string value() const;  // entities replaced
};

struct XmlTag {
  enum class Kind { Open, Close, Empty };
  Kind kind = Kind::Open;
  std::string_view prefix;
  std::string_view local;
  size_t begin = 0;  // the '<'
  size_t end = 0;    // one past the '>'
  std::vector<XmlAttribute> attributes;

  // The attribute with this local name (and prefix, when given), or null.
  const XmlAttribute* find(std::string_view local_name) const;
  const XmlAttribute* find_prefixed(std::string_view local_name) const;
};

class XmlScanner {
 public:
  explicit XmlScanner(std::string_view text) : text_(text) {}
  // The next tag; false at the end or on malformed XML (then failed()).
  bool next(XmlTag& tag);
  bool failed() const noexcept { return failed_; }
  // How deep the last tag sits: 0 for the root element's own tags.
  int depth() const noexcept { return depth_; }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  std::string_view text_;
  size_t at_ = 0;
  int open_ = 0;
  int depth_ = 0;
  bool failed_ = false;
};

// `text` with the five predefined entities and character references
// replaced.
std::string xml_unescape(std::string_view text);

// `snippet`, XML written without namespace prefixes, with every element
// name given `prefix` (that of the part it goes into; "" leaves it as is).
// The snippet's text and attribute values hold no '<' (they are escaped).
std::string prefixed_elements(std::string_view snippet, std::string_view prefix);

// Appends the UTF-8 form of code point `cp`.
void append_utf8(std::string& out, uint32_t cp);

// One splice of a part's text: the bytes [begin, end) become `with`.
struct TextEdit {
  size_t begin = 0;
  size_t end = 0;
  std::string with;
};

// `text` with the edits applied; edits may come in any order but must not
// overlap (InternalFault otherwise).
std::string apply_edits(std::string_view text, std::vector<TextEdit> edits);

}  // namespace tabweave

#endif
