/*
 * Turns the link targets held in the columns into XML for two parts, with for_each_link as the
 * single traversal behind every function here. No count is kept between calls: append_hyperlinks
 * and append_link_relationships each start again from 0, so their ids agree only when both receive
 * the same columns with unchanged targets.
 */
#include "workbook/hyperlinks.h"

#include <string_view>

#include "xml/column_letters.h"
#include "xml/text_escape.h"

namespace tabweave {

namespace {

constexpr std::string_view HYPERLINKS_OPEN = "<hyperlinks>";
constexpr std::string_view HYPERLINKS_CLOSE = "</hyperlinks>";
constexpr std::string_view LINK_REF_OPEN = "<hyperlink ref=\"";
// This piece and LINK_LOCATION_OPEN both begin with the quote that ends the ref value, and
// LINK_CLOSE ends whichever was used, so a link takes exactly one of them.
constexpr std::string_view LINK_ID_OPEN = "\" r:id=\"rId";
constexpr std::string_view LINK_LOCATION_OPEN = "\" location=\"";
constexpr std::string_view LINK_CLOSE = "\"/>";

constexpr std::string_view RELS_LINK_OPEN = "<Relationship Id=\"rId";
constexpr std::string_view RELS_LINK_TYPE =
    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
    "Target=\"";
constexpr std::string_view RELS_LINK_CLOSE = "\" TargetMode=\"External\"/>";

// The emptiness test must come first because front() needs at least one character.
bool is_location(std::string_view target) { return !target.empty() && target.front() == '#'; }

// Calls visit(column_index, data_row, target) for every link, in the order
// both parts number them.
template <class Visit>
void for_each_link(const std::vector<Column>& columns, Visit visit) {
  for (size_t j = 0; j < columns.size(); ++j) {
    const TextCells& targets = columns[j].link_targets;
    for (size_t i = 0; i < targets.size(); ++i) {
      if (!targets.is_missing(i)) visit(j, i, targets.at(i));
    }
  }
}

}  // namespace

bool has_hyperlinks(const std::vector<Column>& columns) {
  bool found = false;
  for_each_link(columns, [&](size_t, size_t, std::string_view) { found = true; });
  return found;
}

void append_hyperlinks(ByteBuffer& out, const std::vector<Column>& columns, uint32_t header_rows) {
  bool open = false;
  uint32_t external = 0;
  for_each_link(columns, [&](size_t column, size_t row, std::string_view target) {
    // The opening tag waits for the first link, so columns without links leave `out` untouched.
    if (!open) out.append(HYPERLINKS_OPEN);
    open = true;
    out.append(LINK_REF_OPEN);
    out.append(column_letters(column));
    // `row` counts data rows from 0 while sheet rows count from 1: row 2 under one header row
    // becomes sheet row 4.
    write_u32_decimal(out, static_cast<uint32_t>(row + 1 + header_rows));
    if (is_location(target)) {
      out.append(LINK_LOCATION_OPEN);
      escape_text_into(out, target.substr(1));
    } else {
      out.append(LINK_ID_OPEN);
      // Only external links advance the count: external, location, external gives rId1, no id,
      // rId2.
      write_u32_decimal(out, ++external);
    }
    out.append(LINK_CLOSE);
  });
  if (open) out.append(HYPERLINKS_CLOSE);
}

uint32_t external_link_count(const std::vector<Column>& columns) {
  uint32_t external = 0;
  for_each_link(columns, [&](size_t, size_t, std::string_view target) {
    if (!is_location(target)) ++external;
  });
  return external;
}

void append_link_relationships(ByteBuffer& out, const std::vector<Column>& columns) {
  uint32_t external = 0;
  for_each_link(columns, [&](size_t, size_t, std::string_view target) {
    // Returning before the increment keeps these ids in step with append_hyperlinks.
    if (is_location(target)) return;
    out.append(RELS_LINK_OPEN);
    write_u32_decimal(out, ++external);
    out.append(RELS_LINK_TYPE);
    escape_text_into(out, target);
    out.append(RELS_LINK_CLOSE);
  });
}

}  // namespace tabweave
