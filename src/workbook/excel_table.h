// Excel tables: the table part ("xl/tables/tableN.xml") that names a
// sheet's written range, styles it and carries its filter, and what the
// worksheet and its relationships need to point at it.
//
// A table covers every written column, from row 1 to the last written row.
// It needs at least one row below its header, so a sheet without data rows
// gets a table over its header and one empty row; a sheet without a header
// row gets a table whose columns are named in the part alone
// (headerRowCount="0").
#ifndef TABWEAVE_WORKBOOK_EXCEL_TABLE_H
#define TABWEAVE_WORKBOOK_EXCEL_TABLE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "workbook/workbook_model.h"

namespace tabweave {

// The relationship type and content type of a table part.
extern const std::string_view RELTYPE_TABLE;
extern const std::string_view CONTENT_TYPE_TABLE;

// "xl/tables/table<number>.xml"; tables are numbered from 1 in sheet order.
std::string table_entry_name(uint32_t number);

// True when the sheet gets a table: one was asked for and it has columns.
bool has_table(const SheetModel& sheet, const SheetShape& shape);

// The last row (1-based) a sheet's table covers.
uint32_t table_last_row(const SheetShape& shape);

// The table part of `sheet`, whose table is the workbook's `number`-th: its
// id, name, range, filter, column names and style.
ByteBuffer build_table_part(const SheetModel& sheet, const SheetShape& shape, uint32_t number);

// A table column's name as the part holds it: escaped for XML, with tab,
// line feed and carriage return written "_x0009_", "_x000a_" and "_x000d_"
// (the form the applications store them in, and compare with the header
// cell's text), and an underscore that would start such a code written
// "_x005F_".  Other control characters are dropped, as from cell text.
void append_table_column_name(ByteBuffer& out, std::string_view name);

// The worksheet's "<tableParts>" element, naming the table by the
// worksheet relationship `relationship_id` ("rId<id>").
void append_table_parts(ByteBuffer& out, uint32_t relationship_id);

}  // namespace tabweave

#endif
