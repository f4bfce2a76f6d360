// Rows of random columns: every row must be one well-formed <row> element
// whose cells are exactly the ones the column values call for.
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_buffer.h"
#include "fuzz_oracles.h"
#include "xml/cell_encoding.h"
#include "xml/column_letters.h"

using namespace tabweave;
using namespace tabweave::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool header = in.ConsumeBool();
  // Row numbers up to the sheet's last row.
  const uint32_t first_sheet_row =
      in.ConsumeBool() ? 1 + (header ? 1 : 0) : in.ConsumeIntegralInRange<uint32_t>(1, 1048576 - 16);
  FuzzTable table = fuzz_table(in, 8, 12, 40);

  // All rows into one buffer that starts small, so appends regrow it.
  ByteBuffer out(in.ConsumeIntegralInRange<size_t>(0, 64));
  for (uint64_t r = 0; r < table.row_count; ++r) {
    write_row(out, r, first_sheet_row + static_cast<uint32_t>(r), table.columns);
  }
  std::vector<XmlElement> rows;
  const std::string err = XmlParser(out.view(), true).fragment(&rows);
  expect(err.empty(), "rows are not well-formed: " + err, out.view());
  expect(rows.size() == table.row_count, "row element count differs", out.view());
  for (uint64_t r = 0; r < table.row_count; ++r) {
    const std::string row_err =
        check_row(rows[r], r, first_sheet_row + static_cast<uint32_t>(r), table.columns);
    expect(row_err.empty(), row_err, out.view());
  }

  // One cell at any column position, up to XFD.
  if (!table.columns.empty()) {
    const size_t which = in.ConsumeIntegralInRange<size_t>(0, table.columns.size() - 1);
    const uint64_t index = in.ConsumeIntegralInRange<uint64_t>(0, MAX_COLUMNS - 1);
    const uint64_t row = in.ConsumeIntegralInRange<uint64_t>(0, table.row_count);
    const uint32_t sheet_row = in.ConsumeIntegralInRange<uint32_t>(1, 1048576);
    const Column& column = table.columns[which];
    ByteBuffer cell;
    write_cell(cell, column, index, row, sheet_row);
    if (!has_value(column, row)) {
      expect(cell.empty(), "a cell written for a missing value", cell.view());
    } else {
      XmlElement c;
      const std::string cell_err = XmlParser(cell.view(), true).document(&c);
      expect(cell_err.empty(), "cell is not well-formed: " + cell_err, cell.view());
      const std::string value_err =
          check_cell(c, column, row, reference_letters(index) + std::to_string(sheet_row));
      expect(value_err.empty(), value_err, cell.view());
    }
  }
  return 0;
}
