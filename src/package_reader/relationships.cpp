/*
 * Reads a .rels part into a list of relationships and converts between written targets and part
 * names. `parse_relationships` walks the tags from `XmlScanner`, copies the attributes into owned
 * strings, and passes internal targets through `resolve_target`, which decodes, joins and
 * normalises them. `find_kind` and `find_id` then search that list in document order.
 * `relative_target` goes the other way, from a part name to a target that can be written.
 */
#include "package_reader/relationships.h"

#include "package_reader/xml_scanner.h"

namespace tabweave {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%41" into 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it is kept as written,
// so malformed text passes through unchanged.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      // Skips the two digits; the loop's own increment skips the "%".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string_view relationship_kind(std::string_view type) {
  const size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

std::string relationships_part_of(std::string_view part) {
  const size_t slash = part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : part.substr(0, slash + 1);
  const std::string_view base = slash == std::string_view::npos ? part : part.substr(slash + 1);
  std::string out(folder);
  out += "_rels/";
  out += base;
  out += ".rels";
  return out;
}

std::string resolve_target(std::string_view source, std::string_view target) {
  std::string path;
  const std::string decoded = percent_decoded(target);
  std::string_view rest = decoded;
  // A fragment or query names a place inside the part, not another part.
  const size_t cut = rest.find_first_of("#?");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  // An absolute target ignores the source's folder; its slash is dropped because part names here
  // have none in front.
  if (!rest.empty() && rest[0] == '/') {
    path = std::string(rest.substr(1));
  } else {
    const size_t slash = source.rfind('/');
    if (slash != std::string_view::npos) path = std::string(source.substr(0, slash + 1));
    path += rest;
  }
  // Source "xl/worksheets/sheet1.xml" with target "../media/a.png" gives the path
  // "xl/worksheets/../media/a.png". The ".." removes "worksheets", leaving "xl/media/a.png". A
  // ".." with nothing left to remove is ignored, so the result cannot climb above the package
  // root.
  std::vector<std::string> segments;
  size_t at = 0;
  while (at <= path.size()) {
    size_t stop = path.find('/', at);
    if (stop == std::string::npos) stop = path.size();
    const std::string segment = path.substr(at, stop - at);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = stop + 1;
  }
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '/';
    out += segments[i];
  }
  return out;
}

std::string relative_target(std::string_view source, std::string_view part) {
  const size_t slash = source.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : source.substr(0, slash + 1);
  // The folders both share, whole segments only.
  size_t common = 0;
  // `common` moves only at a slash, so "xl/work/" and "xl/worksheets/" share "xl/" and not
  // "xl/work".
  for (size_t i = 0; i < folder.size() && i < part.size() && folder[i] == part[i]; ++i) {
    if (folder[i] == '/') common = i + 1;
  }
  std::string out;
  // Each slash left in the source's folder is one level to climb. From "xl/worksheets/sheet1.xml"
  // to "xl/tables/t.xml", `common` is 3, "worksheets/" adds one "../", and the result is
  // "../tables/t.xml".
  for (size_t i = common; i < folder.size(); ++i) {
    if (folder[i] == '/') out += "../";
  }
  for (const char c : part.substr(common)) {
    if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out;
}

const Relationship* RelationshipsPart::find_kind(std::string_view kind) const {
  for (const Relationship& r : relationships) {
    // The first match wins. External relationships are passed over because they have no part in
    // the package.
    if (!r.external && relationship_kind(r.type) == kind) return &r;
  }
  return nullptr;
}

const Relationship* RelationshipsPart::find_id(std::string_view id) const {
  for (const Relationship& r : relationships) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::optional<RelationshipsPart> parse_relationships(std::string_view text,
                                                     std::string_view source) {
  RelationshipsPart out;
  XmlScanner scanner(text);
  XmlTag tag;
  bool root_seen = false;
  bool root_closed = false;
  while (scanner.next(tag)) {
    if (scanner.depth() == 0) {
      if (tag.local != "Relationships") return std::nullopt;
      if (tag.kind == XmlTag::Kind::Open) {
        root_seen = true;
        out.prefix = std::string(tag.prefix);
      } else if (tag.kind == XmlTag::Kind::Close) {
        root_closed = true;
        out.close_begin = tag.begin;
      } else {
        // An empty list written as one tag.
        root_seen = root_closed = true;
        out.self_closed = true;
        out.close_begin = tag.begin;
      }
      continue;
    }
    // Only direct children of the root count; other elements are ignored rather than refused.
    if (scanner.depth() != 1 || tag.local != "Relationship" || tag.kind == XmlTag::Kind::Close) {
      continue;
    }
    const XmlAttribute* id = tag.find("Id");
    const XmlAttribute* type = tag.find("Type");
    const XmlAttribute* target = tag.find("Target");
    if (id == nullptr || type == nullptr || target == nullptr) return std::nullopt;
    Relationship r;
    r.id = id->value();
    r.type = type->value();
    r.target = target->value();
    const XmlAttribute* mode = tag.find("TargetMode");
    r.external = mode != nullptr && mode->value() == "External";
    if (!r.external) r.part = resolve_target(source, r.target);
    r.begin = tag.begin;
    r.end = tag.end;
    if (tag.kind == XmlTag::Kind::Open) {
      // The rare <Relationship ...></Relationship>: the span reaches its end tag.
      XmlTag close;
      // The scanner reports no text or comments, so the very next tag has to be the end tag; a
      // nested element makes the part unreadable.
      if (!scanner.next(close) || close.kind != XmlTag::Kind::Close) return std::nullopt;
      r.end = close.end;
    }
    out.relationships.push_back(std::move(r));
  }
  // `next` returns false both at the end and on malformed XML, so `failed` tells them apart. The
  // root flags also refuse text that has no tags at all.
  if (scanner.failed() || !root_seen || !root_closed) return std::nullopt;
  return out;
}

}  // namespace tabweave
