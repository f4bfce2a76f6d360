#include "workbook/auto_filter.h"

#include <string>

#include "xml/column_letters.h"
#include "xml/text_escape.h"

namespace tabweave {

namespace {

// "$A$1:$K$11"
void append_absolute_range(ByteBuffer& out, const FilterRange& range) {
  out.append("$A$1:$");
  out.append(column_letters(range.last_column));
  out.append("$");
  write_u32_decimal(out, range.last_row);
}

}  // namespace

void append_auto_filter(ByteBuffer& out, const FilterRange& range) {
  out.append("<autoFilter ref=\"A1:");
  write_cell_ref(out, range.last_column, range.last_row);
  out.append("\"/>");
}

void append_filter_database_name(ByteBuffer& out, uint32_t sheet_index,
                                 std::string_view sheet_name, const FilterRange& range) {
  out.append("<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"");
  write_u32_decimal(out, sheet_index);
  out.append("\" hidden=\"1\">");
  // A formula names a sheet in apostrophes, doubling any apostrophe inside;
  // quoting is always allowed, so every name is quoted rather than deciding
  // which names would need it.
  std::string quoted;
  quoted.reserve(sheet_name.size() + 2);
  quoted.push_back('\'');
  for (char c : sheet_name) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  quoted.append("'!");
  escape_text_into(out, quoted);
  append_absolute_range(out, range);
  out.append("</definedName>");
}

}  // namespace tabweave
