/*
 * Works out how to add our sheets to an existing workbook, without writing it: the archive's
 * directory and describing parts are read, and an AppendPlan is filled with a fate per old entry
 * and the names, ids and texts of new parts. Control runs straight down plan_append: checks that
 * may refuse the file, then which old parts go, then free names, then edits, then fates. Edits are
 * gathered as byte ranges of the texts as read and applied late, so offsets found while parsing
 * stay good. Part names are compared in lower case, sheet and table names folded, so both sides of
 * a comparison must be converted alike.
 */
#include "package_edit/append_plan.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <set>
#include <string_view>

#include "package_edit/sheet_name_folding.h"
#include "package_reader/part_reading.h"
#include "package_reader/relationships.h"
#include "package_reader/workbook_listing.h"
#include "package_reader/xml_scanner.h"
#include "workbook/auto_filter.h"
#include "workbook/excel_table.h"
#include "workbook/hyperlinks.h"
#include "workbook/workbook_parts.h"
#include "workbook/sheet_framing.h"
#include "workbook/package_parts.h"
#include "xml/text_escape.h"

namespace tabweave {

namespace {

constexpr std::string_view WORKSHEET_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view STYLES_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
// Tested as a prefix, so that the workbook's main type and the template's both pass; macro types
// start differently and are refused earlier with a message of their own.
constexpr std::string_view WORKBOOK_TYPE_PREFIX =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.";
// Excel's reserved defined names, such as the print area and the filter range, start with this;
// names chosen by users do not.
constexpr std::string_view BUILT_IN_NAME_PREFIX = "_xlnm.";
constexpr std::string_view RELATIONSHIPS_TYPE =
    "application/vnd.openxmlformats-package.relationships+xml";

// Changes ASCII letters alone and ignores the locale, so the bytes of a UTF-8 name pass through
// untouched. It makes the keys for part names, extensions and relationship ids; sheet and table
// names go through fold_sheet_name instead.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// For refusals that rest on what the workbook holds; a failed read carries its `io` value too and
// is built directly as an AppendRefusal.
AppendRefusal refusal(std::string problem) {
  AppendRefusal out;
  out.problem = std::move(problem);
  return out;
}

std::string escaped(std::string_view text) {
  ByteBuffer out(text.size() + 16);
  escape_text_into(out, text);
  return std::string(out.view());
}

// Names an element under the prefix the part itself uses: "x" and "calcPr" give "x:calcPr", an
// empty prefix gives plain "calcPr".
std::string qualified(std::string_view prefix, std::string_view local) {
  if (prefix.empty()) return std::string(local);
  return std::string(prefix) + ":" + std::string(local);
}

// Reads the parts the plan needs, remembering the first failure.
class PartSource {
 public:
  // Both arguments are held by reference and must outlive this object.
  PartSource(const platform::InputFile& file, const ZipDirectory& directory)
      : file_(file), directory_(directory) {}

  // The text of `name`, or nothing (with `failure` set when the entry exists
  // but cannot be read).
  std::optional<std::string> read(std::string_view name) {
    const ZipEntryInfo* entry = directory_.find(name);
    // An absent entry is no failure by itself: the caller decides whether the part was required.
    if (entry == nullptr) return std::nullopt;
    PartText part = read_part(file_, *entry);
    if (part.io || !part.problem.empty()) {
      // Later failures are dropped, so the refusal names the cause met first.
      if (!failure) {
        failure = AppendRefusal{part.problem, part.io};
      }
      return std::nullopt;
    }
    return std::move(part.text);
  }

  // Checked by plan_append's `failed` before it uses its own message, so that a read error is not
  // reported as a missing or malformed part.
  std::optional<AppendRefusal> failure;

 private:
  const platform::InputFile& file_;
  const ZipDirectory& directory_;
};

// The content type list as parsed, with the positions needed to edit it: each Override's byte
// range for removing it, and the root's close tag for inserting new ones.
struct ContentTypes {
  struct Override {
    std::string part;  // lower case, without the leading "/"
    std::string type;
    size_t begin = 0;
    size_t end = 0;
  };
  std::vector<Override> overrides;
  std::map<std::string, std::string> defaults;  // lower-case extension -> type
  // The root element's namespace prefix; inserted elements need the same one to belong to the same
  // namespace.
  std::string prefix;
  // Offset of the root's closing tag, where new Override elements are inserted.
  size_t close_begin = 0;

  // An Override for the exact part wins over the Default of its extension, as the package format
  // has it. "xl/_rels/workbook.xml.rels" without an Override is looked up under "rels", the text
  // after the last dot. An empty result means the package gives the part no type, which
  // plan_append relies on when deciding whether a relationship part needs an Override.
  std::string type_of(std::string_view part) const {
    const std::string key = lowered(part);
    for (const Override& o : overrides) {
      if (o.part == key) return o.type;
    }
    const size_t dot = key.rfind('.');
    if (dot != std::string::npos) {
      const auto found = defaults.find(key.substr(dot + 1));
      if (found != defaults.end()) return found->second;
    }
    return "";
  }
};

std::optional<ContentTypes> parse_content_types(std::string_view text) {
  ContentTypes out;
  XmlScanner scanner(text);
  XmlTag tag;
  bool closed = false;
  while (scanner.next(tag)) {
    // The root's opening and closing tags both report depth 0, its direct children depth 1.
    if (scanner.depth() == 0) {
      if (tag.local != "Types") return std::nullopt;
      if (tag.kind == XmlTag::Kind::Open) out.prefix = std::string(tag.prefix);
      if (tag.kind == XmlTag::Kind::Close) {
        out.close_begin = tag.begin;
        closed = true;
      }
      continue;
    }
    if (scanner.depth() != 1 || tag.kind == XmlTag::Kind::Close) continue;
    const XmlAttribute* type = tag.find("ContentType");
    if (type == nullptr) continue;
    if (tag.local == "Override") {
      const XmlAttribute* part = tag.find("PartName");
      if (part == nullptr) continue;
      std::string name = part->value();
      // PartName is absolute while archive entries have no leading slash: "/xl/Workbook.xml" is
      // stored as "xl/workbook.xml", the form type_of looks up.
      if (!name.empty() && name[0] == '/') name.erase(0, 1);
      size_t end = tag.end;
      // An Override written as an opening and a closing tag takes up two tags. The range must
      // cover both, or removing the element would leave a stray closing tag behind.
      if (tag.kind == XmlTag::Kind::Open) {
        XmlTag close;
        if (!scanner.next(close)) return std::nullopt;
        end = close.end;
      }
      out.overrides.push_back({lowered(name), type->value(), tag.begin, end});
    } else if (tag.local == "Default") {
      const XmlAttribute* extension = tag.find("Extension");
      if (extension != nullptr) out.defaults[lowered(extension->value())] = type->value();
    }
  }
  // A self-closed root also ends here, since it sets no `closed`: there would be no closing tag to
  // insert new types before.
  if (scanner.failed() || !closed) return std::nullopt;
  return out;
}

// The part's text without the elements named in `locals` that are direct
// children of its root.
std::string without_children(std::string_view text, const std::set<std::string_view>& locals) {
  XmlScanner scanner(text);
  XmlTag tag;
  std::vector<TextEdit> edits;
  // Survives the tags nested inside the child, which are skipped for their depth, until the
  // child's own closing tag completes the range.
  size_t open_begin = 0;
  while (scanner.next(tag)) {
    if (scanner.depth() != 1 || locals.count(tag.local) == 0) continue;
    if (tag.kind == XmlTag::Kind::Empty) {
      edits.push_back({tag.begin, tag.end, ""});
    } else if (tag.kind == XmlTag::Kind::Open) {
      open_begin = tag.begin;
    } else {
      edits.push_back({open_begin, tag.end, ""});
    }
  }
  // Text that cannot be scanned comes back unchanged; callers that compare the result with the
  // input then see nothing to rewrite.
  if (scanner.failed()) return std::string(text);
  return apply_edits(text, std::move(edits));
}

// A name not yet taken: `stem` + n + `suffix` for the first n from `from`.
std::string free_name(const std::set<std::string>& taken_lower, std::string_view stem,
                      uint64_t from, std::string_view suffix) {
  // The set must hold lower-case names, as the candidate alone is lowered here. With "rid1" and
  // "rid3" taken, stem "rId" and `from` 3, rId3 is passed over and rId4 returned. The caller has
  // to add the result to its set before asking again, or it gets the same name twice.
  for (uint64_t n = from;; ++n) {
    std::string name = std::string(stem) + std::to_string(n) + std::string(suffix);
    if (taken_lower.count(lowered(name)) == 0) return name;
  }
}

// What a table part says of its table: its id and its names.
struct ListedTable {
  std::optional<uint32_t> id;
  std::vector<std::string> names;  // name and displayName
};

std::optional<ListedTable> list_table(std::string_view text) {
  XmlScanner scanner(text);
  XmlTag tag;
  // The first tag must be the table element itself; its attributes are all that is needed, so the
  // rest of the part is not scanned.
  if (!scanner.next(tag) || tag.local != "table" || tag.kind == XmlTag::Kind::Close) {
    return std::nullopt;
  }
  ListedTable out;
  if (const XmlAttribute* id = tag.find("id")) {
    uint32_t value = 0;
    const std::string text_value = id->value();
    const auto [end, error] =
        std::from_chars(text_value.data(), text_value.data() + text_value.size(), value);
    // The number must fill the whole attribute and fit 32 bits: "12" gives 12, while "12a" or an
    // overflowing value leaves the id unset, and the table then has no say in the next free id.
    if (error == std::errc() && end == text_value.data() + text_value.size()) out.id = value;
  }
  for (const char* attribute : {"name", "displayName"}) {
    if (const XmlAttribute* name = tag.find(attribute)) out.names.push_back(name->value());
  }
  return out;
}

}  // namespace

// Returns nothing when the plan is complete, otherwise the reason the workbook cannot be added to.
// `plan` may be partly filled by then and is not to be carried out. Its added_sheets, added_parts
// and entries are appended to without being cleared, so it must come in fresh. `our_styles` is the
// style sheet our sheets were built with, merged into the workbook's or taken over whole.
std::optional<AppendRefusal> plan_append(const platform::InputFile& file,
                                         const WorkbookModel& model,
                                         const std::string& our_styles, AppendPlan& plan) {
  ZipReadResult zip = read_zip_directory(file, plan.directory);
  switch (zip.problem) {
    case ZipProblem::None:
      break;
    case ZipProblem::NotZip:
      return refusal("it is not an xlsx workbook (not a ZIP archive)");
    case ZipProblem::OleFile:
      return refusal(
          "it is a password-protected (encrypted) workbook or an old .xls file, which cannot "
          "be added to; save it as an unprotected .xlsx workbook first");
    case ZipProblem::Encrypted:
      return refusal("it holds encrypted data (" + zip.detail + ")");
    case ZipProblem::Corrupt:
      // A failed read of the archive is passed on as an I/O error, not described as damage.
      if (zip.io) return AppendRefusal{"", zip.io};
      return refusal("it is a damaged ZIP archive: " + zip.detail);
  }
  // The directory lives in the plan because the planned entries refer to it by index.
  const ZipDirectory& directory = plan.directory;
  PartSource source(file, directory);
  // Used wherever a missing result may come from a failed read: the recorded failure, if there is
  // one, replaces the given text.
  auto failed = [&](std::string problem) -> std::optional<AppendRefusal> {
    if (source.failure) return source.failure;
    return refusal(std::move(problem));
  };

  // Content types and the package's relationships lead to the workbook.
  const std::string types_name = "[Content_Types].xml";
  const std::optional<std::string> types_text = source.read(types_name);
  const std::optional<std::string> root_text = source.read("_rels/.rels");
  if (!types_text || !root_text) {
    return failed("it is not an xlsx workbook (a ZIP archive without the package's content "
                  "types and relationships)");
  }
  std::optional<ContentTypes> types = parse_content_types(*types_text);
  if (!types) return failed("its entry '[Content_Types].xml' is not well-formed");
  const std::optional<RelationshipsPart> root = parse_relationships(*root_text, "");
  if (!root) return failed("its entry '_rels/.rels' is not well-formed");
  const Relationship* office = root->find_kind("officeDocument");
  if (office == nullptr || directory.find(office->part) == nullptr) {
    return failed("it is not an xlsx workbook (no workbook part)");
  }
  // The name is taken from the archive's entry and not from the relationship, so later steps use
  // the archive's own spelling.
  const std::string workbook_part = directory.find(office->part)->name;
  const std::string workbook_type = types->type_of(workbook_part);
  bool has_macros = workbook_type.find("macroEnabled") != std::string::npos;
  for (const ZipEntryInfo& entry : directory.entries) {
    // Looks for the macro project among the entries as well, which catches a workbook whose
    // declared type says nothing of macros.
    if (lowered(entry.name).find("vbaproject") != std::string::npos) has_macros = true;
  }
  if (has_macros) {
    return refusal("it is a macro workbook (.xlsm), whose macros tabweave cannot keep; "
                   "write to a new file instead");
  }
  if (workbook_type.rfind(WORKBOOK_TYPE_PREFIX, 0) != 0) {
    return refusal("it is not an xlsx workbook (its main part is of type '" + workbook_type +
                   "')");
  }

  const std::optional<std::string> workbook_text = source.read(workbook_part);
  if (!workbook_text) return failed("its workbook part '" + workbook_part + "' cannot be read");
  const std::optional<WorkbookListing> listing = list_workbook(*workbook_text);
  if (!listing) return failed("its workbook part '" + workbook_part + "' is not well-formed");
  const std::string workbook_rels_part = relationships_part_of(workbook_part);
  const ZipEntryInfo* workbook_rels_entry = directory.find(workbook_rels_part);
  if (workbook_rels_entry == nullptr) {
    return failed("its workbook part's relationships '" + workbook_rels_part + "' are missing");
  }
  const std::optional<std::string> workbook_rels_text = source.read(workbook_rels_entry->name);
  if (!workbook_rels_text) return failed("'" + workbook_rels_part + "' cannot be read");
  const std::optional<RelationshipsPart> workbook_rels =
      parse_relationships(*workbook_rels_text, workbook_part);
  // A self-closed root is refused too: new relationships are inserted before its closing tag, and
  // it has none.
  if (!workbook_rels || workbook_rels->self_closed) {
    return failed("its entry '" + workbook_rels_part + "' is not well-formed");
  }

  // Every relationship part, for what each part refers to.
  std::map<std::string, std::vector<std::string>> targets;  // lower-case part -> parts
  // All relationship parts are read up front, and one that cannot be parsed ends the plan. With a
  // gap in this graph, a part that a kept sheet still uses could look unreachable and be dropped.
  for (const ZipEntryInfo& entry : directory.entries) {
    const std::string name = lowered(entry.name);
    const std::string suffix = ".rels";
    if (name.size() < suffix.size() || name.compare(name.size() - 5, 5, suffix) != 0) continue;
    const size_t marker = name.rfind("_rels/");
    if (marker == std::string::npos) continue;
    // "dir/_rels/base.rels" holds the relationships of "dir/base".
    const std::string owner = entry.name.substr(0, marker) +
                              entry.name.substr(marker + 6, entry.name.size() - marker - 11);
    const std::optional<std::string> text = source.read(entry.name);
    if (!text) return failed("its entry '" + entry.name + "' cannot be read");
    const std::optional<RelationshipsPart> rels = parse_relationships(*text, owner);
    if (!rels) return failed("its entry '" + entry.name + "' is not well-formed");
    std::vector<std::string>& list = targets[lowered(owner)];
    for (const Relationship& r : rels->relationships) {
      // External targets, such as web links, are not parts of the archive and cannot be kept or
      // dropped.
      if (!r.external) list.push_back(lowered(r.part));
    }
  }

  // The sheets as listed, with their parts.
  struct OldSheet {
    std::string part;
    std::string kind;
    std::string folded;
  };
  // Stays parallel to listing->sheets: index k is the same sheet in both and also its position in
  // the workbook, which defined names and the active tab refer to.
  std::vector<OldSheet> old_sheets;
  for (const ListedSheet& sheet : listing->sheets) {
    const Relationship* r = workbook_rels->find_id(sheet.relationship_id);
    if (r == nullptr || r->external) {
      return failed("its workbook lists sheet '" + sheet.name + "' without a part");
    }
    old_sheets.push_back({r->part, std::string(relationship_kind(r->type)),
                          fold_sheet_name(sheet.name)});
  }

  // Ours: each replaces the sheet of the same name, or goes after the rest.
  const size_t old_count = old_sheets.size();
  // For each of our sheets, the index of the old sheet it replaces, or nothing when it is added at
  // the end.
  std::vector<std::optional<size_t>> replaces(model.sheets.size());
  size_t added = 0;
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    const std::string folded = fold_sheet_name(model.sheets[i].name);
    for (size_t k = 0; k < old_count; ++k) {
      if (old_sheets[k].folded == folded) replaces[i] = k;
    }
    if (replaces[i] && old_sheets[*replaces[i]].kind != "worksheet") {
      return refusal("its sheet '" + listing->sheets[*replaces[i]].name +
                     "' is a chart or dialog sheet, which cannot be replaced by a table; "
                     "choose another sheet name");
    }
    if (!replaces[i]) ++added;
  }
  // Replacements do not count, as they take over an existing place: with 10 old sheets and 3 of
  // ours, one of them matching, `added` is 2 and the total 12.
  if (old_count + added > MAX_WORKBOOK_SHEETS) {
    return refusal("it holds " + std::to_string(old_count) + " sheets; with " +
                   std::to_string(added) + " more it would pass the limit of " +
                   std::to_string(MAX_WORKBOOK_SHEETS) + " sheets");
  }

  // What the replaced sheets leave behind: the parts only they reach.
  std::set<std::string> replaced_parts;
  for (const std::optional<size_t>& r : replaces) {
    if (r) replaced_parts.insert(lowered(old_sheets[*r].part));
  }
  // Walks the relationship graph breadth first. `seen` also ends cycles, which occur when two
  // parts refer to each other. With `skip_replaced`, a replaced sheet is noted as seen but not
  // followed, so its references keep nothing alive.
  auto reach = [&](const std::vector<std::string>& from, bool skip_replaced) {
    std::set<std::string> seen;
    std::deque<std::string> queue(from.begin(), from.end());
    while (!queue.empty()) {
      std::string part = std::move(queue.front());
      queue.pop_front();
      if (!seen.insert(part).second) continue;
      if (skip_replaced && replaced_parts.count(part)) continue;
      const auto found = targets.find(part);
      if (found == targets.end()) continue;
      for (const std::string& next : found->second) queue.push_back(next);
    }
    return seen;
  };
  // Suppose sheet1 is replaced and leads to drawing1 and on to image1, while a kept sheet leads to
  // drawing2 and the same image1. The walk from the root finds image1 through drawing2, so it
  // stays, and drawing1 alone is dropped, along with the relationship parts of sheet1 and
  // drawing1.
  const std::set<std::string> kept = reach({""}, true);
  std::set<std::string> dropped;
  plan.calc_chain_dropped = false;
  const Relationship* calc_chain = workbook_rels->find_kind("calcChain");
  if (!replaced_parts.empty()) {
    const std::set<std::string> theirs =
        reach(std::vector<std::string>(replaced_parts.begin(), replaced_parts.end()), false);
    for (const std::string& part : theirs) {
      // The replaced parts themselves are left out of `dropped`: their entries are written again
      // with our sheets in them.
      if (!kept.count(part) && !replaced_parts.count(part)) dropped.insert(part);
    }
    // The old sheet's relationships describe content that is gone, so they go although the sheet's
    // own part name lives on.
    for (const std::string& part : replaced_parts) dropped.insert(lowered(relationships_part_of(part)));
    // The chain lists the old sheet's formula cells: applications rebuild a
    // missing chain, while a stale one makes them repair the file.
    if (calc_chain != nullptr) {
      dropped.insert(lowered(calc_chain->part));
      plan.calc_chain_dropped = true;
    }
  }
  // The relationship parts of dropped parts go with them.
  for (const std::string& part : std::set<std::string>(dropped)) {
    dropped.insert(lowered(relationships_part_of(part)));
  }

  // New names: sheet parts beside the workbook, relationship ids, sheet ids.
  std::set<std::string> taken_parts;
  // Dropped entries count as taken as well, so a new part does not reuse the name of one that
  // goes.
  for (const ZipEntryInfo& entry : directory.entries) taken_parts.insert(lowered(entry.name));
  // A content type named for a part the archive lacks: a second one for
  // the same name would make the package invalid.
  for (const ContentTypes::Override& o : types->overrides) taken_parts.insert(o.part);
  std::set<std::string> taken_ids;
  for (const Relationship& r : workbook_rels->relationships) taken_ids.insert(lowered(r.id));
  // One above the highest id in the list, whatever its order: ids 1, 7 and 3 give 8 for the first
  // added sheet.
  uint32_t next_sheet_id = 1;
  for (const ListedSheet& sheet : listing->sheets) {
    next_sheet_id = std::max(next_sheet_id, sheet.sheet_id + 1);
  }
  const size_t slash = workbook_part.rfind('/');
  const std::string workbook_folder =
      slash == std::string::npos ? "" : workbook_part.substr(0, slash + 1);
  // The type used by the workbook's own worksheets is preferred, since a strict-format workbook
  // names its relationship types under another namespace; ours serves when it lists no worksheet.
  std::string worksheet_type(RELTYPE_WORKSHEET);
  for (const Relationship& r : workbook_rels->relationships) {
    if (relationship_kind(r.type) == "worksheet") worksheet_type = r.type;
  }

  plan.positions.assign(model.sheets.size(), 0);
  plan.selected.assign(model.sheets.size(), false);
  std::vector<TextEdit> workbook_edits;
  std::vector<TextEdit> rels_edits;
  std::vector<TextEdit> types_edits;
  std::string new_sheet_elements;
  std::string new_rels;
  std::string new_types;
  std::string filter_names;
  std::set<uint32_t> replaced_positions;
  // Added sheets follow the old ones in the order of the model, matching the order in which their
  // elements are built below.
  size_t next_position = old_count;
  const std::string rel_prefix =
      listing->relationship_prefix.empty() ? "r" : listing->relationship_prefix;
  // Without a known prefix and namespace for relationship ids, the new elements declare the prefix
  // themselves; an undeclared prefix would make the workbook part malformed.
  const bool declare_rel_prefix =
      listing->relationship_prefix.empty() || listing->relationship_namespace.empty();
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    const SheetModel& sheet = model.sheets[i];
    if (replaces[i]) {
      const size_t k = *replaces[i];
      plan.positions[i] = static_cast<uint32_t>(k);
      replaced_positions.insert(static_cast<uint32_t>(k));
      const ListedSheet& listed = listing->sheets[k];
      // Matching ignores case, so our "Data" may replace "data"; the listed name is then rewritten
      // to our spelling, while the sheet keeps its id and relationship.
      if (listed.name != sheet.name) {
        workbook_edits.push_back({listed.name_begin, listed.name_end, escaped(sheet.name)});
      }
      continue;
    }
    plan.positions[i] = static_cast<uint32_t>(next_position++);
    AddedSheet entry;
    entry.model_sheet = i;
    // Counting starts after the old sheets: with 3 of them "sheet4.xml" is tried first, and
    // "sheet5.xml" if that is taken.
    entry.part = free_name(taken_parts, workbook_folder + "worksheets/sheet", old_count + 1, ".xml");
    taken_parts.insert(lowered(entry.part));
    const std::string id = free_name(taken_ids, "rId", workbook_rels->relationships.size() + 1, "");
    taken_ids.insert(lowered(id));
    new_sheet_elements += "<sheet ";
    if (declare_rel_prefix) {
      new_sheet_elements += "xmlns:" + rel_prefix + "=\"" +
                            std::string(NS_OFFICEDOC_RELATIONSHIPS) + "\" ";
    }
    new_sheet_elements += "name=\"" + escaped(sheet.name) + "\" sheetId=\"" +
                          std::to_string(next_sheet_id++) + "\" " + rel_prefix + ":id=\"" + id +
                          "\"/>";
    // Targets are relative to the workbook's folder: "xl/worksheets/sheet4.xml" becomes
    // "worksheets/sheet4.xml". Cutting by length works because the part name was built from that
    // same folder.
    new_rels += "<Relationship Id=\"" + id + "\" Type=\"" + escaped(worksheet_type) +
                "\" Target=\"" + escaped(entry.part.substr(workbook_folder.size())) + "\"/>";
    new_types += "<Override PartName=\"/" + escaped(entry.part) + "\" ContentType=\"" +
                 std::string(WORKSHEET_TYPE) + "\"/>";
    plan.added_sheets.push_back(std::move(entry));
  }
  // The part each of our sheets is written to: the replaced sheet's, or its
  // new one.
  std::vector<std::string> our_parts(model.sheets.size());
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    if (replaces[i]) our_parts[i] = old_sheets[*replaces[i]].part;
  }
  for (const AddedSheet& a : plan.added_sheets) our_parts[a.model_sheet] = a.part;

  // Our tables, clear of the tables the workbook keeps and of its defined
  // names: a table's name is a defined name, unique ignoring case, and its
  // id unique among the workbook's tables.
  plan.tables.assign(model.sheets.size(), std::nullopt);
  std::set<std::string> our_table_names;  // folded
  for (const SheetModel& sheet : model.sheets) {
    if (has_table(sheet, shape_of(sheet))) {
      our_table_names.insert(fold_sheet_name(sheet.options.table->name));
    }
  }
  // The workbook's table parts are read just when we bring tables of our own.
  if (!our_table_names.empty()) {
    std::set<std::string> taken_names;  // folded
    for (const ListedName& name : listing->names) taken_names.insert(fold_sheet_name(name.name));
    uint32_t next_table_id = 1;
    // Table parts are found by content type, wherever they lie in the archive. Those of replaced
    // sheets are passed over, so that writing a sheet again can reuse its table's name.
    for (const ZipEntryInfo& entry : directory.entries) {
      if (dropped.count(lowered(entry.name)) ||
          types->type_of(entry.name) != CONTENT_TYPE_TABLE) {
        continue;
      }
      const std::optional<std::string> text = source.read(entry.name);
      if (!text) return failed("its table '" + entry.name + "' cannot be read");
      const std::optional<ListedTable> table = list_table(*text);
      if (!table) return failed("its table '" + entry.name + "' is not well-formed");
      // One above the highest id that stays: kept tables 2 and 7 give our first table id 8.
      if (table->id) next_table_id = std::max(next_table_id, *table->id + 1);
      for (const std::string& name : table->names) taken_names.insert(fold_sheet_name(name));
    }
    for (size_t i = 0; i < model.sheets.size(); ++i) {
      const SheetModel& sheet = model.sheets[i];
      if (!has_table(sheet, shape_of(sheet))) continue;
      PlannedTable table;
      const std::string& given = sheet.options.table->name;
      table.name = given;
      // A suffixed name also stays clear of our other tables' names.
      auto taken = [&](const std::string& name) {
        const std::string key = fold_sheet_name(name);
        // The given name is not tested against our own set, which contains it. If two of our
        // tables share a name, the first takes it and enters it in `taken_names`, so the second
        // moves on to a suffix.
        return taken_names.count(key) != 0 || (name != given && our_table_names.count(key) != 0);
      };
      // If "Sales" is taken, "Sales_2" is tried, then "Sales_3"; the suffix goes on the given name
      // each time and does not pile up.
      for (uint32_t n = 2; taken(table.name); ++n) {
        table.name = given + "_" + std::to_string(n);
      }
      taken_names.insert(fold_sheet_name(table.name));
      table.id = next_table_id++;
      table.part = free_name(taken_parts, workbook_folder + "tables/table", 1, ".xml");
      taken_parts.insert(lowered(table.part));
      // Relative to the sheet that refers to the table, which is why `our_parts` has to be
      // complete before this loop.
      table.target = relative_target(our_parts[i], table.part);
      new_types += "<Override PartName=\"/" + escaped(table.part) + "\" ContentType=\"" +
                   std::string(CONTENT_TYPE_TABLE) + "\"/>";
      plan.tables[i] = std::move(table);
    }
  }
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    // A sheet that replaces the active tab takes over its selection; added sheets are left
    // unselected.
    plan.selected[i] = replaces[i] && plan.positions[i] == listing->active_tab;
    const SheetModel& sheet = model.sheets[i];
    const SheetShape shape = shape_of(sheet);
    if (!sheet.options.auto_filter || shape.column_count == 0) continue;
    ByteBuffer name(256);
    // The name is tied to the sheet by its position in the final workbook, so the positions must
    // be settled first. A sheet without columns has no range to filter.
    append_filter_database_name(name, plan.positions[i], sheet.name, filter_range(shape));
    filter_names += std::string(name.view());
  }

  // The workbook part: renamed and added sheets, and the defined names that
  // described a replaced sheet's layout (filter range, print area) gone.
  for (const ListedName& name : listing->names) {
    // Names bound to a replaced sheet go when they are built-in; a user's own names stay, even
    // those local to that sheet. Removing the old filter range also makes room for ours, as a
    // second one for the same sheet would clash.
    if (name.local_sheet && replaced_positions.count(*name.local_sheet) &&
        name.name.rfind(BUILT_IN_NAME_PREFIX, 0) == 0) {
      workbook_edits.push_back({name.begin, name.end, ""});
    }
  }
  if (!new_sheet_elements.empty()) {
    workbook_edits.push_back({listing->sheets_close, listing->sheets_close,
                              prefixed_elements(new_sheet_elements, listing->prefix)});
  }
  if (!filter_names.empty()) {
    // New names join the existing list; without one, a list is made where the schema expects it,
    // after the sheets.
    if (listing->names_close) {
      workbook_edits.push_back(
          {*listing->names_close, *listing->names_close, prefixed_elements(filter_names, listing->prefix)});
    } else {
      const std::string list = qualified(listing->prefix, "definedNames");
      workbook_edits.push_back({listing->after_sheet_lists, listing->after_sheet_lists,
                                "<" + list + ">" + prefixed_elements(filter_names, listing->prefix) +
                                    "</" + list + ">"});
    }
  }
  // Formulas are written with the values they showed (or none): as in a
  // new workbook, applications are asked to calculate them on opening.
  const bool formulas = std::any_of(model.sheets.begin(), model.sheets.end(), [](const SheetModel& m) {
    return std::any_of(m.columns->begin(), m.columns->end(),
                       [](const Column& c) { return c.kind == ColumnKind::Formula; });
  });
  if (formulas && !listing->full_calc_on_load) {
    // Three cases: the attribute is present with another value, which is overwritten; the
    // calculation element lacks it, so it is inserted after the element's name; or there is no
    // such element and one is added.
    if (listing->full_calc_value) {
      workbook_edits.push_back({*listing->full_calc_value, listing->full_calc_value_end, "1"});
    } else if (listing->calc_begin) {
      workbook_edits.push_back(
          {listing->calc_name_end, listing->calc_name_end, " fullCalcOnLoad=\"1\""});
    } else {
      // The schema puts the calculation settings after the defined names, so the insertion point
      // is the end of that list where there is one.
      const size_t at = listing->names_close ? listing->names_end : listing->after_sheet_lists;
      workbook_edits.push_back(
          {at, at, "<" + qualified(listing->prefix, "calcPr") + " fullCalcOnLoad=\"1\"/>"});
    }
  }
  // An emptied <definedNames> is not allowed: when every name goes, so
  // does the list.
  std::string workbook_new = apply_edits(*workbook_text, workbook_edits);
  {
    // The edited text is parsed again, because whether the list ended up empty depends on the
    // removals and insertions together.
    const std::optional<WorkbookListing> after = list_workbook(workbook_new);
    if (after && after->names.empty() && after->names_close) {
      workbook_new = without_children(workbook_new, {"definedNames"});
    }
  }

  // The workbook's relationships: the new sheets, the chain gone, and a
  // style sheet.
  const Relationship* styles_rel = workbook_rels->find_kind("styles");
  std::optional<std::string> styles_text;
  std::string styles_part;
  if (styles_rel != nullptr && directory.find(styles_rel->part) != nullptr) {
    styles_part = directory.find(styles_rel->part)->name;
    styles_text = source.read(styles_part);
    if (!styles_text) return failed("its style sheet '" + styles_part + "' cannot be read");
    // The merged text replaces the old style sheet; a merge that reports a problem refuses the
    // whole append.
    plan.styles = merge_styles(*styles_text, our_styles);
    if (!plan.styles.problem.empty()) return refusal(plan.styles.problem);
  } else {
    // No style sheet: ours becomes the workbook's.
    styles_part = free_name(taken_parts, workbook_folder + "styles", 1, ".xml");
    // Here `styles_text` stays empty, so no old entry is rewritten as the style sheet; the new
    // part goes into `added_parts` instead, with a relationship and a content type of its own.
    plan.styles.text = our_styles;
    plan.styles.base = 0;
    const std::string id = free_name(taken_ids, "rId", workbook_rels->relationships.size() + 1, "");
    new_rels += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(RELTYPE_STYLES) +
                "\" Target=\"" + escaped(styles_part.substr(workbook_folder.size())) + "\"/>";
    new_types += "<Override PartName=\"/" + escaped(styles_part) + "\" ContentType=\"" +
                 std::string(STYLES_TYPE) + "\"/>";
    plan.added_parts.push_back({styles_part, our_styles});
  }
  // The pointer is valid here, as the flag is set just when the relationship was found.
  if (plan.calc_chain_dropped) rels_edits.push_back({calc_chain->begin, calc_chain->end, ""});
  if (!new_rels.empty()) {
    rels_edits.push_back({workbook_rels->close_begin, workbook_rels->close_begin,
                          prefixed_elements(new_rels, workbook_rels->prefix)});
  }
  // Our sheets' links go in relationship parts of their own (a replaced
  // sheet's new one under the old one's name, whose content type stays).
  // A package without a type for ".rels" names them one by one.
  std::set<std::string> our_rels;
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    // A sheet needs a relationship part for external links or for a table; without either, none is
    // declared.
    if (external_link_count(*model.sheets[i].columns) == 0 && !plan.tables[i]) continue;
    const std::string rels = relationships_part_of(our_parts[i]);
    our_rels.insert(lowered(rels));
    if (!types->type_of(rels).empty()) continue;
    new_types += "<Override PartName=\"/" + escaped(rels) + "\" ContentType=\"" +
                 std::string(RELATIONSHIPS_TYPE) + "\"/>";
  }
  for (const ContentTypes::Override& o : types->overrides) {
    // A relationship part may be dropped in its old form and written again for our sheet under the
    // same name. Its Override then has to stay, because the loop above found a type for it and
    // added no second one.
    if (dropped.count(o.part) && !our_rels.count(o.part)) {
      types_edits.push_back({o.begin, o.end, ""});
    }
  }
  if (!new_types.empty()) {
    types_edits.push_back({types->close_begin, types->close_begin, prefixed_elements(new_types, types->prefix)});
  }

  // The application's copy of the sheet list, when the list changes: left
  // out (it is optional, and applications write it again on saving).
  std::optional<std::string> app_new;
  std::string app_part;
  const Relationship* app = root->find_kind("extended-properties");
  // An edit that puts text in counts as a change, while one that merely removes text does not.
  const bool names_change = added > 0 || std::any_of(workbook_edits.begin(), workbook_edits.end(),
                                                     [](const TextEdit& e) { return !e.with.empty(); });
  if (names_change && app != nullptr && directory.find(app->part) != nullptr) {
    app_part = directory.find(app->part)->name;
    const std::optional<std::string> app_text = source.read(app_part);
    if (!app_text) return failed("its entry '" + app_part + "' cannot be read");
    std::string trimmed = without_children(*app_text, {"HeadingPairs", "TitlesOfParts"});
    // Left unset when nothing was cut out, so the entry is then not rewritten.
    if (trimmed != *app_text) app_new = std::move(trimmed);
  }
  if (source.failure) return source.failure;

  // Every old entry's fate, in the old order.
  std::map<std::string, size_t> replacing;  // lower-case part -> our sheet
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    if (replaces[i]) replacing[lowered(old_sheets[*replaces[i]].part)] = i;
  }
  for (size_t e = 0; e < directory.entries.size(); ++e) {
    const std::string& name = directory.entries[e].name;
    const std::string key = lowered(name);
    PlannedEntry step;
    step.entry = e;
    // The order of these tests matters: a replaced sheet comes first, and a dropped part is
    // settled before the rewrites are considered. An entry that matches no test keeps the default
    // fate of PlannedEntry.
    if (replacing.count(key)) {
      step.fate = EntryFate::ReplaceSheet;
      step.model_sheet = replacing[key];
    } else if (dropped.count(key)) {
      step.fate = EntryFate::Drop;
    } else if (key == lowered(types_name)) {
      step.fate = EntryFate::Rewrite;
      // Edits are applied here, after the whole plan has added to them; the offsets refer to the
      // text as it was read.
      step.text = apply_edits(*types_text, types_edits);
    } else if (key == lowered(workbook_part)) {
      step.fate = EntryFate::Rewrite;
      step.text = workbook_new;
    } else if (key == lowered(workbook_rels_entry->name)) {
      step.fate = EntryFate::Rewrite;
      step.text = apply_edits(*workbook_rels_text, rels_edits);
    } else if (styles_text && key == lowered(styles_part)) {
      step.fate = EntryFate::Rewrite;
      step.text = plan.styles.text;
    } else if (app_new && key == lowered(app_part)) {
      step.fate = EntryFate::Rewrite;
      step.text = *app_new;
    }
    plan.entries.push_back(std::move(step));
  }
  return std::nullopt;
}

}  // namespace tabweave
