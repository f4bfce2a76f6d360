/*
 * Walks the workbook part once and records its sheets, defined names, active tab and calculation
 * settings, along with byte offsets into the text. Depth decides what a tag means: 0 is the root,
 * 1 the lists and settings, 2 the entries inside them. Names and ids are copied out, while the
 * offsets refer to the text as given and fit only that unedited text. The namespace behind the
 * sheets' id prefix is looked up after the walk.
 */
#include "package_reader/workbook_listing.h"

#include <charconv>

#include "package_reader/xml_scanner.h"

namespace tabweave {

namespace {

// The whole text must be a decimal number that fits 32 bits: "", "-1", "12a" and "4294967296" all
// give nothing.
std::optional<uint32_t> parse_u32(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WorkbookListing> list_workbook(std::string_view text) {
  WorkbookListing out;
  XmlScanner scanner(text);
  XmlTag tag;
  bool have_sheets = false;
  constexpr size_t NONE = static_cast<size_t>(-1);
  // An index rather than a pointer, because `names` may reallocate as it grows.
  size_t open_name = NONE;  // the definedName whose end tag is still to come
  XmlTag root;
  while (scanner.next(tag)) {
    const int depth = scanner.depth();
    if (depth == 0 && tag.kind != XmlTag::Kind::Close) {
      if (tag.local != "workbook") return std::nullopt;
      out.prefix = std::string(tag.prefix);
      // Kept for the namespace lookup at the end. Its views point into `text`, so they outlast the
      // next change of `tag`.
      root = tag;
      continue;
    }
    if (depth == 1) {
      if (tag.local == "sheets") {
        if (tag.kind == XmlTag::Kind::Close) {
          out.sheets_close = tag.begin;
          out.after_sheet_lists = tag.end;
          have_sheets = true;
        }
        continue;
      }
      // The lists that may follow <sheets> before <definedNames>.
      if (tag.local == "functionGroups" || tag.local == "externalReferences") {
        // Moves the position past each such list, once its end tag or its single empty tag is
        // reached.
        if (tag.kind != XmlTag::Kind::Open && have_sheets) out.after_sheet_lists = tag.end;
        continue;
      }
      if (tag.local == "definedNames" && tag.kind == XmlTag::Kind::Close) {
        out.names_close = tag.begin;
        out.names_end = tag.end;
        continue;
      }
      if (tag.local == "calcPr" && tag.kind != XmlTag::Kind::Close) {
        out.calc_begin = tag.begin;
        // Skips "<", the prefix with its colon if there is one, and the name: for "<x:calcPr" at
        // 100 this is 100 + 1 + 1 + 1 + 6 = 109, where a new attribute can be inserted.
        out.calc_name_end = tag.begin + 1 + tag.prefix.size() + (tag.prefix.empty() ? 0 : 1) +
                            tag.local.size();
        const XmlAttribute* full = tag.find("fullCalcOnLoad");
        out.full_calc_on_load = full != nullptr && (full->raw == "1" || full->raw == "true");
        if (full != nullptr) {
          out.full_calc_value = full->value_begin;
          out.full_calc_value_end = full->value_begin + full->raw.size();
        }
        continue;
      }
      continue;
    }
    if (depth == 2 && tag.local == "workbookView" && tag.kind != XmlTag::Kind::Close) {
      if (const XmlAttribute* active = tag.find("activeTab")) {
        // With several views, the last one that has the attribute decides; an unreadable number
        // counts as 0.
        out.active_tab = parse_u32(active->raw).value_or(0);
      }
      continue;
    }
    if (depth == 2 && tag.local == "sheet" && tag.kind != XmlTag::Kind::Close) {
      ListedSheet sheet;
      const XmlAttribute* name = tag.find("name");
      const XmlAttribute* id = tag.find("sheetId");
      // Matched under any prefix, as a writer may bind the relationships namespace to a name other
      // than "r".
      const XmlAttribute* rid = tag.find_prefixed("id");
      if (name == nullptr || rid == nullptr) return std::nullopt;
      sheet.name = name->value();
      sheet.name_begin = name->value_begin;
      sheet.name_end = name->value_begin + name->raw.size();
      sheet.relationship_id = rid->value();
      out.relationship_prefix = std::string(rid->prefix);
      if (id != nullptr) sheet.sheet_id = parse_u32(id->raw).value_or(0);
      out.sheets.push_back(std::move(sheet));
      continue;
    }
    if (depth == 2 && tag.local == "definedName") {
      if (tag.kind == XmlTag::Kind::Close) {
        // The span first covered only the start tag; it now reaches over the content and the end
        // tag.
        if (open_name != NONE) out.names[open_name].end = tag.end;
        open_name = NONE;
        continue;
      }
      ListedName name;
      if (const XmlAttribute* n = tag.find("name")) name.name = n->value();
      if (const XmlAttribute* local = tag.find("localSheetId")) {
        name.local_sheet = parse_u32(local->raw);
      }
      name.begin = tag.begin;
      name.end = tag.end;
      out.names.push_back(std::move(name));
      open_name = tag.kind == XmlTag::Kind::Open ? out.names.size() - 1 : NONE;
      continue;
    }
  }
  if (scanner.failed() || !have_sheets) return std::nullopt;
  if (!out.relationship_prefix.empty()) {
    const std::string declared = out.relationship_prefix;
    // A declaration such as xmlns:r="..." is split into prefix "xmlns" and local name "r".
    for (const XmlAttribute& a : root.attributes) {
      if (a.prefix == "xmlns" && a.local == declared) out.relationship_namespace = a.value();
    }
  }
  return out;
}

}  // namespace tabweave
