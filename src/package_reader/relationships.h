// A package's relationship parts (".rels"): which part points at which, by
// what type.  Targets are resolved to part names as the ZIP entries hold
// them, so that a workbook is found by following relationships rather than
// by assuming where a writer put it.
#ifndef TABWEAVE_PACKAGE_READER_RELATIONSHIPS_H
#define TABWEAVE_PACKAGE_READER_RELATIONSHIPS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabweave {

struct Relationship {
  std::string id;
  std::string type;    // the full type URI
  std::string target;  // as written
  bool external = false;
  std::string part;  // the resolved part name ("" for external targets)
  size_t begin = 0;  // the element's span in the .rels text
  size_t end = 0;
};

// The last segment of a relationship type URI ("worksheet", "styles",
// "officeDocument", ...): the same in the transitional and strict forms.
std::string_view relationship_kind(std::string_view type);

// The .rels part that holds the relationships of `part`:
// "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels"; "" -> "_rels/.rels".
std::string relationships_part_of(std::string_view part);

// The part name `target` names when written in the relationships of
// `source` ("" for the package itself): relative to the source's folder, or
// absolute with a leading "/"; "." and ".." resolved, %XX decoded.
std::string resolve_target(std::string_view source, std::string_view target);

// The target that names `part` from the relationships of `source`, the
// inverse of resolve_target: relative to the source's folder ("../" for
// each folder to climb), "%" written "%25" so that it reads back as itself.
std::string relative_target(std::string_view source, std::string_view part);

// The relationships in `text`, their targets resolved against `source`;
// nothing when the part is not well-formed.  `close_begin` is where the
// root element's end tag starts (new relationships go there).
struct RelationshipsPart {
  std::vector<Relationship> relationships;
  size_t close_begin = 0;
  std::string prefix;  // the root element's namespace prefix, usually ""
  bool self_closed = false;  // written as one empty tag: nothing can be added
  const Relationship* find_kind(std::string_view kind) const;
  const Relationship* find_id(std::string_view id) const;
};
std::optional<RelationshipsPart> parse_relationships(std::string_view text,
                                                     std::string_view source);

}  // namespace tabweave

#endif
