/*
 * Merges two style sheets by splicing text: entries of the second are added to the lists of the
 * first, whose other bytes stay as they are. lay_out records where each list and its entries lie,
 * and merge_styles turns the old lists' lengths into shifts for the references in the added
 * formats. Number formats and named styles are first matched against existing ones, so their ids
 * go through maps instead. Those maps must be filled before moved_format and moved_differential
 * use them on the cell and differential formats. Edits to the existing text are collected and
 * applied together at the end, because their offsets refer to the unedited text.
 */
#include "package_edit/style_merge.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "package_reader/xml_scanner.h"

namespace tabweave {

namespace {

// The style sheet's lists that cell formats refer to, in the order the
// style sheet holds them.
enum ListIndex {
  NUM_FMTS,
  FONTS,
  FILLS,
  BORDERS,
  CELL_STYLE_XFS,
  CELL_XFS,
  CELL_STYLES,
  DXFS,  // differential formats: what conditional formats show
  LIST_COUNT
};
// Indexed by ListIndex, so the two must stay in step. The names have no namespace prefix because
// they are compared with a tag's local name.
constexpr std::array<std::string_view, LIST_COUNT> LIST_NAMES = {
    "numFmts", "fonts", "fills", "borders", "cellStyleXfs", "cellXfs", "cellStyles", "dxfs"};
// The built-in ids of the named cell styles our formats belong to.
constexpr std::string_view NORMAL_STYLE_ID = "0";
constexpr std::string_view HYPERLINK_STYLE_ID = "8";
// Ids below this are the applications' built-in number formats.
constexpr uint32_t FIRST_CUSTOM_NUMBER_FORMAT = 164;

// A half-open byte range, valid only for the text that was scanned.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// For a self-closing list, close_begin is the start of that one tag, so entries cannot be inserted
// there; empty_tag tells the two cases apart.
struct StyleList {
  bool present = false;
  bool empty_tag = false;       // written as <fonts count="0"/>
  Span open;                    // the start tag
  std::optional<Span> count;    // the count attribute's value
  size_t close_begin = 0;       // where its end tag starts
  size_t end = 0;               // one past the end tag
  std::vector<Span> children;   // each child element, whole
};

struct StyleSheetLayout {
  std::string prefix;
  // One past the root's start tag, where a missing list goes if no list before it is present.
  size_t root_open_end = 0;
  std::array<StyleList, LIST_COUNT> lists;
  // Filled together with number_format_codes, and only when an id parses, so equal indexes in
  // these two belong together but need not match the index in the list's children.
  std::vector<uint32_t> number_format_ids;  // of numFmts' children
  std::vector<std::string> number_format_codes;  // the same children's codes
  struct NamedStyle {
    std::string name;
    std::string builtin_id;  // "" when not a built-in style
    std::optional<uint32_t> xf;
  };
  std::vector<NamedStyle> named_styles;  // cellStyles' children
};

// The whole text must be decimal digits that fit 32 bits: "164" parses, while "-1", "12a" and
// "4294967296" give nullopt.
std::optional<uint32_t> parse_u32(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Folds ASCII letters only; other bytes must match exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns -1 for elements that are none of the lists, such as colors or extLst, and lay_out passes
// over them.
int list_index(std::string_view local) {
  for (int i = 0; i < LIST_COUNT; ++i) {
    if (LIST_NAMES[i] == local) return i;
  }
  return -1;
}

// Walks the tags once and sorts them by depth: 0 is the root, 1 a list, 2 an entry. Deeper tags
// are ignored, since an entry is kept whole as a span. Gives nullopt for another root element, no
// root, or a scanner failure, so offsets from a broken text are not handed on.
std::optional<StyleSheetLayout> lay_out(std::string_view text) {
  StyleSheetLayout out;
  XmlScanner scanner(text);
  XmlTag tag;
  bool root = false;
  int current = -1;      // the list being read
  size_t child_begin = 0;
  while (scanner.next(tag)) {
    const int depth = scanner.depth();
    if (depth == 0) {
      if (tag.local != "styleSheet") return std::nullopt;
      // The root's end tag must not overwrite root_open_end, which belongs to the start tag.
      if (tag.kind != XmlTag::Kind::Close) {
        root = true;
        out.prefix = std::string(tag.prefix);
        out.root_open_end = tag.end;
      }
      continue;
    }
    if (depth == 1) {
      const int index = list_index(tag.local);
      // current stays -1 inside an unknown element, so its children are not taken for entries of a
      // list.
      if (index < 0) continue;
      StyleList& list = out.lists[index];
      if (tag.kind == XmlTag::Kind::Close) {
        list.close_begin = tag.begin;
        list.end = tag.end;
        current = -1;
        continue;
      }
      list.present = true;
      list.open = {tag.begin, tag.end};
      if (const XmlAttribute* count = tag.find("count")) {
        list.count = Span{count->value_begin, count->value_begin + count->raw.size()};
      }
      if (tag.kind == XmlTag::Kind::Empty) {
        list.empty_tag = true;
        list.close_begin = tag.begin;
        list.end = tag.end;
      } else {
        // Entries are collected until the list's end tag resets current. A self-closing list has
        // no end tag, so it must not set current.
        current = index;
      }
      continue;
    }
    if (depth == 2 && current >= 0) {
      StyleList& list = out.lists[current];
      // An entry with content is stored when its end tag arrives, with child_begin holding its
      // start until then; a self-closing entry is complete at once.
      if (tag.kind == XmlTag::Kind::Open) {
        child_begin = tag.begin;
      } else if (tag.kind == XmlTag::Kind::Close) {
        list.children.push_back({child_begin, tag.end});
      } else {
        list.children.push_back({tag.begin, tag.end});
      }
      if (current == NUM_FMTS && tag.kind != XmlTag::Kind::Close) {
        const XmlAttribute* id = tag.find("numFmtId");
        const XmlAttribute* code = tag.find("formatCode");
        if (id != nullptr) {
          if (std::optional<uint32_t> value = parse_u32(id->raw)) {
            out.number_format_ids.push_back(*value);
            out.number_format_codes.push_back(code != nullptr ? code->value() : std::string());
          }
        }
      }
      if (current == CELL_STYLES && tag.kind != XmlTag::Kind::Close) {
        StyleSheetLayout::NamedStyle style;
        if (const XmlAttribute* name = tag.find("name")) style.name = name->value();
        if (const XmlAttribute* id = tag.find("builtinId")) style.builtin_id = id->value();
        if (const XmlAttribute* xf = tag.find("xfId")) style.xf = parse_u32(xf->raw);
        out.named_styles.push_back(std::move(style));
      }
    }
  }
  if (scanner.failed() || !root) return std::nullopt;
  return out;
}

// One of our cell formats with its references moved past the existing
// lists' entries.
std::string moved_format(std::string_view xf, const std::array<uint32_t, LIST_COUNT>& shift,
                         const std::map<uint32_t, uint32_t>& number_ids,
                         const std::map<uint32_t, uint32_t>& style_xfs) {
  XmlScanner scanner(xf);
  XmlTag tag;
  std::vector<TextEdit> edits;
  // Only the format's own start tag holds references, so nested elements such as alignment pass
  // through unchanged.
  if (scanner.next(tag)) {
    for (const XmlAttribute& a : tag.attributes) {
      int list = -1;
      if (a.local == "fontId") list = FONTS;
      if (a.local == "fillId") list = FILLS;
      if (a.local == "borderId") list = BORDERS;
      const std::optional<uint32_t> value = parse_u32(a.raw);
      if (!value) continue;
      uint32_t moved = *value;
      if (list >= 0) {
        // With 5 fonts already in the workbook, our fontId 2 becomes 7.
        moved += shift[list];
      } else if (a.local == "numFmtId" || a.local == "xfId") {
        const std::map<uint32_t, uint32_t>& ids = a.local == "xfId" ? style_xfs : number_ids;
        const auto found = ids.find(*value);
        // An id that is not in the map stays as written, which is how built-in number formats keep
        // their ids.
        if (found != ids.end()) moved = found->second;
      } else {
        continue;
      }
      edits.push_back({a.value_begin, a.value_begin + a.raw.size(), std::to_string(moved)});
    }
  }
  return apply_edits(xf, std::move(edits));
}

// One of our differential formats with its number format's id moved as
// our cell formats' are: the id of the same code in the merged list.
std::string moved_differential(std::string_view dxf,
                               const std::map<uint32_t, uint32_t>& number_ids) {
  XmlScanner scanner(dxf);
  XmlTag tag;
  std::vector<TextEdit> edits;
  // The number format is nested inside the differential format, so every tag is scanned, unlike in
  // moved_format. Its font, fill and border are written inline and need no shift.
  while (scanner.next(tag)) {
    if (tag.local != "numFmt" || tag.kind == XmlTag::Kind::Close) continue;
    const XmlAttribute* id = tag.find("numFmtId");
    const std::optional<uint32_t> value = id ? parse_u32(id->raw) : std::nullopt;
    if (!value) continue;
    const auto found = number_ids.find(*value);
    if (found == number_ids.end()) continue;
    edits.push_back({id->value_begin, id->value_begin + id->raw.size(),
                     std::to_string(found->second)});
  }
  return apply_edits(dxf, std::move(edits));
}

}  // namespace

// Each refusal sets problem and returns before text is assigned.
MergedStyles merge_styles(std::string_view existing, std::string_view ours) {
  MergedStyles out;
  const std::optional<StyleSheetLayout> old_layout = lay_out(existing);
  const std::optional<StyleSheetLayout> new_layout = lay_out(ours);
  if (!old_layout) {
    out.problem = "its style sheet is not well-formed";
    return out;
  }
  if (!new_layout) {
    out.problem = "internal error in tabweave: its own style sheet could not be read";
    return out;
  }
  const StyleSheetLayout& old = *old_layout;
  const StyleSheetLayout& mine = *new_layout;
  if (!old.lists[CELL_XFS].present) {
    out.problem = "its style sheet has no cell formats";
    return out;
  }
  std::array<uint32_t, LIST_COUNT> shift{};
  for (int i = 0; i < LIST_COUNT; ++i) {
    // Where our entries are appended in full, the old list's length is the index our first one
    // gets. A missing list counts as 0.
    shift[i] = static_cast<uint32_t>(old.lists[i].children.size());
  }
  // Added in 64 bits so that the sum cannot wrap before it is compared with the limit.
  const uint64_t merged_formats =
      uint64_t{shift[CELL_XFS]} + mine.lists[CELL_XFS].children.size();
  if (merged_formats > MAX_MERGED_FORMATS) {
    out.problem = "its style sheet already holds " + std::to_string(shift[CELL_XFS]) +
                  " cell formats, the most spreadsheet applications accept is " +
                  std::to_string(MAX_MERGED_FORMATS);
    return out;
  }
  // Our custom number formats get ids after the existing ones.
  uint32_t next_id = FIRST_CUSTOM_NUMBER_FORMAT;
  // One past the highest id in use, but at least 164: existing ids 164 and 170 give 171.
  for (uint32_t id : old.number_format_ids) next_id = std::max(next_id, id + 1);
  std::map<uint32_t, uint32_t> number_ids;
  std::string number_formats;
  size_t added_number_formats = 0;
  for (const Span& child : mine.lists[NUM_FMTS].children) {
    const std::string_view text = ours.substr(child.begin, child.end - child.begin);
    XmlScanner scanner(text);
    XmlTag tag;
    if (!scanner.next(tag)) continue;
    const XmlAttribute* id = tag.find("numFmtId");
    const std::optional<uint32_t> value = id ? parse_u32(id->raw) : std::nullopt;
    if (!value) continue;
    // A code the workbook already defines keeps its id.
    const XmlAttribute* code = tag.find("formatCode");
    const auto same = code == nullptr ? old.number_format_codes.end()
                                      : std::find(old.number_format_codes.begin(),
                                                  old.number_format_codes.end(), code->value());
    if (same != old.number_format_codes.end()) {
      // If the workbook has this code as 170 and ours is 164, the map sends 164 to 170 and no
      // entry is added.
      number_ids[*value] = old.number_format_ids[static_cast<size_t>(
          same - old.number_format_codes.begin())];
      continue;
    }
    number_ids[*value] = next_id;
    ++added_number_formats;
    number_formats += apply_edits(
        text, {{id->value_begin, id->value_begin + id->raw.size(), std::to_string(next_id)}});
    ++next_id;
  }

  std::array<std::string, LIST_COUNT> added;
  added[NUM_FMTS] = number_formats;
  // Copied without looking for duplicates: leaving one out would break the constant shift that
  // moved_format adds to each reference.
  for (int list : {FONTS, FILLS, BORDERS}) {
    for (const Span& child : mine.lists[list].children) {
      added[list] += ours.substr(child.begin, child.end - child.begin);
    }
  }
  // Our formats belong to the named cell styles Normal (xfId 0) and maybe
  // Hyperlink: the workbook's own where it has them (so that its styles list
  // names each once), else ours added to its style lists.
  std::map<uint32_t, uint32_t> style_xfs;
  // Old base formats plus those of ours added so far, and so also the index the next added one
  // gets.
  uint32_t style_xf_count = shift[CELL_STYLE_XFS];
  std::vector<std::string> added_named;
  // In the order of our base formats, so that ours keep theirs.
  std::vector<StyleSheetLayout::NamedStyle> our_named = mine.named_styles;
  // An absent xf compares less than any number, so those styles come first and the loop skips
  // them.
  std::stable_sort(our_named.begin(), our_named.end(),
                   [](const StyleSheetLayout::NamedStyle& a,
                      const StyleSheetLayout::NamedStyle& b) { return a.xf < b.xf; });
  for (const StyleSheetLayout::NamedStyle& style : our_named) {
    if (!style.xf) continue;
    const bool link = style.builtin_id == HYPERLINK_STYLE_ID;
    if (!link && style.builtin_id != NORMAL_STYLE_ID) continue;
    std::optional<uint32_t> theirs;
    // By its built-in id, or by name: a style list names each style once.
    for (const StyleSheetLayout::NamedStyle& existing_style : old.named_styles) {
      if (existing_style.xf && (existing_style.builtin_id == style.builtin_id ||
                                same_ignoring_case(existing_style.name, style.name))) {
        // The search runs on after a match, so the last matching style decides.
        theirs = existing_style.xf;
      }
    }
    // Without a Normal style named, the first base format is the default.
    if (!link && !theirs && shift[CELL_STYLE_XFS] > 0) theirs = 0;
    // The index must lie within the base formats; otherwise the reference would dangle, and our
    // own style is added instead.
    if (theirs && *theirs < style_xf_count) {
      style_xfs[*style.xf] = *theirs;
      continue;
    }
    if (*style.xf >= mine.lists[CELL_STYLE_XFS].children.size()) continue;
    const Span& child = mine.lists[CELL_STYLE_XFS].children[*style.xf];
    // The empty map leaves any xfId alone, as a base format has no base format of its own to
    // follow. Its font, fill, border and number format move as a cell format's do.
    added[CELL_STYLE_XFS] += moved_format(ours.substr(child.begin, child.end - child.begin),
                                          shift, number_ids, {});
    // With 3 old base formats, our first added one is mapped to 3 and the count becomes 4.
    style_xfs[*style.xf] = style_xf_count++;
    added_named.push_back(style.name);
    added[CELL_STYLES] += "<cellStyle name=\"" + style.name + "\" xfId=\"" +
                          std::to_string(style_xfs[*style.xf]) + "\" builtinId=\"" +
                          std::string(style.builtin_id) + "\"/>";
  }
  // This must follow the named styles, because style_xfs resolves each xfId. Every format is
  // copied, in order, which the base returned below relies on.
  for (const Span& child : mine.lists[CELL_XFS].children) {
    added[CELL_XFS] += moved_format(ours.substr(child.begin, child.end - child.begin), shift,
                                    number_ids, style_xfs);
  }
  for (const Span& child : mine.lists[DXFS].children) {
    added[DXFS] += moved_differential(ours.substr(child.begin, child.end - child.begin),
                                      number_ids);
  }
  std::array<size_t, LIST_COUNT> added_count{};
  for (int i = 0; i < LIST_COUNT; ++i) added_count[i] = mine.lists[i].children.size();
  // These three lists may gain fewer entries than ours hold, because matches already in the
  // workbook were not added.
  added_count[NUM_FMTS] = added_number_formats;
  added_count[CELL_STYLE_XFS] = style_xf_count - shift[CELL_STYLE_XFS];
  added_count[CELL_STYLES] = added_named.size();

  std::vector<TextEdit> edits;
  size_t insert_at = old.root_open_end;  // where a missing list goes
  for (int i = 0; i < LIST_COUNT; ++i) {
    const StyleList& list = old.lists[i];
    const size_t total = list.children.size() + added_count[i];
    if (added[i].empty()) {
      // An untouched list still moves the insertion point, so that a later missing list lands
      // behind it.
      if (list.present) insert_at = list.end;
      continue;
    }
    const std::string name = old.prefix.empty() ? std::string(LIST_NAMES[i])
                                                : old.prefix + ":" + std::string(LIST_NAMES[i]);
    // Where the old sheet writes x:fonts, the added elements need the x prefix too, or they would
    // fall outside its namespace.
    const std::string children = prefixed_elements(added[i], old.prefix);
    // Neither a missing nor a self-closing list has an end tag to insert before, so the element is
    // written whole.
    if (!list.present || list.empty_tag) {
      std::string whole = "<" + name + " count=\"" + std::to_string(total) + "\">" + children +
                          "</" + name + ">";
      if (list.present) {
        edits.push_back({list.open.begin, list.end, std::move(whole)});
      } else {
        // Missing neighbours share one offset: if fonts and fills are both absent, only the order
        // of these pushes puts fonts first.
        edits.push_back({insert_at, insert_at, std::move(whole)});
      }
    } else {
      // The count attribute is optional; a list without one just gains the entries.
      if (list.count) edits.push_back({list.count->begin, list.count->end, std::to_string(total)});
      edits.push_back({list.close_begin, list.close_begin, children});
    }
    if (list.present) insert_at = list.end;
  }
  out.text = apply_edits(existing, std::move(edits));
  // Our cell format k is now entry base + k: with 12 old formats, our 3 becomes 15. Differential
  // formats follow the same rule with differential_base.
  out.base = shift[CELL_XFS];
  out.differential_base = shift[DXFS];
  return out;
}

}  // namespace tabweave
