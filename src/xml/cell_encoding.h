// XML of one data row and of its cells.
#ifndef TABWEAVE_XML_CELL_ENCODING_H
#define TABWEAVE_XML_CELL_ENCODING_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "common/chunk_text.h"
#include "common/column.h"

namespace tabweave {

// Appends "<row r=\"N\">", the cells of every column at `data_row`, "</row>".
// `fed` describes the text of the chunk that holds `data_row` for the
// FedText columns; without it their cells are left out.
void write_row(ByteBuffer& out, uint64_t data_row, uint32_t sheet_row,
               const std::vector<Column>& columns, const ChunkText* fed = nullptr);

// Appends the cell of `column` at `data_row`, or nothing when it has no value.
void write_cell(ByteBuffer& out, const Column& column, uint64_t column_index,
                uint64_t data_row, uint32_t sheet_row, const ChunkText* fed = nullptr);

// Appends the inline-string cell holding `text`: the form of every text cell,
// and of the column names in the header row.
void write_text_cell(ByteBuffer& out, uint64_t column_index, uint32_t sheet_row,
                     std::string_view text);

// The same cell with the cell format `style` (an index into the workbook's
// formats; 0, the plain format, writes no "s" attribute).  For header cells.
void write_styled_text_cell(ByteBuffer& out, uint64_t column_index, uint32_t sheet_row,
                            std::string_view text, uint32_t style);

// An upper bound of the bytes that write_row appends for the data rows
// 0 .. row_count - 1 of `columns`, from the columns alone (no row is
// encoded): every number, boolean and error cell at its longest form (with
// its format), every text at its most escaped, and any cell as the column's
// missing text.  Never below the real size; for numbers about
// twice it, for text up to six times.
uint64_t rows_text_bound(const std::vector<Column>& columns, uint64_t row_count);

}  // namespace tabweave

#endif
