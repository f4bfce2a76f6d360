// Link cells: the worksheet's list of hyperlinks and the relationships part
// that holds their external targets.
//
// A column's `link_targets` give a link per row (missing: none).  A target
// starting with "#" is a place in the workbook ("#'Sheet 2'!A1"), written
// as the hyperlink's location; any other is an external target, written as
// a relationship of the worksheet that the hyperlink names by id.  Both
// functions walk the links in the same order (column by column, row by
// row), so the k-th external link is relationship "rId<k>".
#ifndef TABWEAVE_WORKBOOK_HYPERLINKS_H
#define TABWEAVE_WORKBOOK_HYPERLINKS_H

#include <cstdint>
#include <vector>

#include "common/byte_buffer.h"
#include "common/column.h"

namespace tabweave {

// Excel opens at most this many hyperlinks per worksheet; the writer's
// caller keeps each sheet's links within it.
inline constexpr uint64_t MAX_SHEET_HYPERLINKS = 65530;

// True when any column of the sheet has a link target.
bool has_hyperlinks(const std::vector<Column>& columns);

// The "<hyperlinks>" element of a sheet whose data starts below
// `header_rows`, or nothing when no column has links.
void append_hyperlinks(ByteBuffer& out, const std::vector<Column>& columns, uint32_t header_rows);

// How many links have external targets: the worksheet relationships
// rId1..rId<count>, before any other relationship of the sheet.
uint32_t external_link_count(const std::vector<Column>& columns);

// The worksheet relationship of every external target, in order, for the
// sheet's relationships part ("xl/worksheets/_rels/sheetN.xml.rels").
void append_link_relationships(ByteBuffer& out, const std::vector<Column>& columns);

}  // namespace tabweave

#endif
