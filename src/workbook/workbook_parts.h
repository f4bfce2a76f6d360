// The package parts generated from a workbook model.  For one sheet and the
// plain format they are the fixed parts byte for byte.
#ifndef TABWEAVE_WORKBOOK_WORKBOOK_PARTS_H
#define TABWEAVE_WORKBOOK_WORKBOOK_PARTS_H

#include <cstddef>
#include <string>
#include <string_view>

#include "common/byte_buffer.h"
#include "workbook/workbook_model.h"

namespace tabweave {

// "xl/worksheets/sheet<N>.xml" for the sheet with 0-based `index`.
std::string worksheet_entry_name(size_t index);
// "xl/worksheets/_rels/sheet<N>.xml.rels": that sheet's relationships.
std::string worksheet_rels_entry_name(size_t index);

// "[Content_Types].xml": the workbook, every worksheet in order, the styles,
// the tables.
ByteBuffer generate_content_types(const WorkbookModel& model);
// "xl/_rels/workbook.xml.rels": rId1..rIdN the worksheets, rIdN+1 the styles.
ByteBuffer generate_workbook_rels(const WorkbookModel& model);
// "xl/workbook.xml": every sheet with its escaped name, sheetId 1..N, rId.
ByteBuffer generate_workbook_xml(const WorkbookModel& model);
// "xl/styles.xml": exactly the model's cell formats.
ByteBuffer generate_styles(const WorkbookModel& model);
// A worksheet's relationships part: the external targets of its links
// (rId1..rIdK), then its table, the workbook's table `table_number` (0:
// none); empty when the sheet has neither.
ByteBuffer generate_sheet_rels(const SheetModel& sheet, uint32_t table_number);
// The same with the table part named by its target from the worksheet
// ("": no table), for a sheet whose table is not numbered as in a new
// workbook.
ByteBuffer generate_sheet_rels_to_table(const SheetModel& sheet, std::string_view table_target);

}  // namespace tabweave

#endif
