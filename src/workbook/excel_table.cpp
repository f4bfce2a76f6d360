#include "workbook/excel_table.h"

#include <algorithm>

#include "workbook/package_parts.h"
#include "xml/column_letters.h"
#include "xml/text_escape.h"

namespace tabweave {

const std::string_view RELTYPE_TABLE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";
const std::string_view CONTENT_TYPE_TABLE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml";

namespace {

constexpr size_t TABLE_PART_CAPACITY = 1024;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code a character is stored as in a table column's name, or null for
// a character stored as itself.
const char* control_code(char c) {
  switch (c) {
    case '\t': return "_x0009_";
    case '\n': return "_x000a_";
    case '\r': return "_x000d_";
    default: return nullptr;
  }
}

// Whether the underscore at `i` would be read as the start of a code: it is
// followed by "x", four hex digits and an underscore, or by the code this
// writer puts in place of the character after the digits.
bool starts_code(std::string_view name, size_t i) {
  if (name.size() - i < 7 || name[i + 1] != 'x') return false;
  for (size_t k = i + 2; k < i + 6; ++k) {
    if (!is_hex_digit(name[k])) return false;
  }
  return name[i + 6] == '_' || control_code(name[i + 6]) != nullptr;
}

bool is_dropped(std::string_view name, size_t i) {
  const auto b = static_cast<unsigned char>(name[i]);
  if (b < 0x20) return control_code(name[i]) == nullptr;
  // U+FFFE and U+FFFF, which XML cannot hold.
  return b == 0xEF && name.size() - i > 2 && static_cast<unsigned char>(name[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(name[i + 2]) & 0xFE) == 0xBE;
}

void append_range(ByteBuffer& out, uint64_t last_column, uint32_t last_row) {
  out.append("A1:");
  write_cell_ref(out, last_column, last_row);
}

}  // namespace

std::string table_entry_name(uint32_t number) {
  return "xl/tables/table" + std::to_string(number) + ".xml";
}

bool has_table(const SheetModel& sheet, const SheetShape& shape) {
  return sheet.options.table.has_value() && shape.column_count > 0;
}

uint32_t table_last_row(const SheetShape& shape) {
  const uint64_t data_rows = std::max<uint64_t>(shape.row_count, 1);
  return static_cast<uint32_t>(data_rows + (shape.header ? 1 : 0));
}

void append_table_column_name(ByteBuffer& out, std::string_view name) {
  size_t run = 0;  // start of the bytes not yet written
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char* code = control_code(c);
    const bool underscore_code = c == '_' && starts_code(name, i);
    if (code == nullptr && !underscore_code && !is_dropped(name, i)) continue;
    escape_text_into(out, name.substr(run, i - run));
    if (code != nullptr) {
      out.append(code);
    } else if (underscore_code) {
      out.append("_x005F_");
    } else if (static_cast<unsigned char>(c) == 0xEF) {
      i += 2;
    }
    run = i + 1;
  }
  escape_text_into(out, name.substr(run));
}

ByteBuffer build_table_part(const SheetModel& sheet, const SheetShape& shape, uint32_t number) {
  const ExcelTable& table = *sheet.options.table;
  const std::vector<std::string>& names =
      shape.header ? *sheet.column_names : table.column_names;
  const uint64_t last_column = shape.column_count - 1;
  const uint32_t last_row = table_last_row(shape);

  ByteBuffer out(TABLE_PART_CAPACITY);
  out.append(XML_DECLARATION);
  out.append("<table xmlns=\"");
  out.append(NS_SPREADSHEETML_MAIN);
  out.append("\" id=\"");
  write_u32_decimal(out, number);
  out.append("\" name=\"");
  escape_text_into(out, table.name);
  out.append("\" displayName=\"");
  escape_text_into(out, table.name);
  out.append("\" ref=\"");
  append_range(out, last_column, last_row);
  // Said even when 1, the default: some readers take a missing count as 0.
  out.append(shape.header ? "\" headerRowCount=\"1\"" : "\" headerRowCount=\"0\"");
  out.append(" totalsRowShown=\"0\">");
  if (shape.header && table.filter_buttons) {
    out.append("<autoFilter ref=\"");
    append_range(out, last_column, last_row);
    out.append("\"/>");
  }
  out.append("<tableColumns count=\"");
  // At most 16,384 columns: the driver has checked the limits.
  write_u32_decimal(out, static_cast<uint32_t>(shape.column_count));
  out.append("\">");
  for (uint64_t j = 0; j < shape.column_count; ++j) {
    out.append("<tableColumn id=\"");
    write_u32_decimal(out, static_cast<uint32_t>(j + 1));
    out.append("\" name=\"");
    if (j < names.size()) append_table_column_name(out, names[j]);
    out.append("\"/>");
  }
  out.append("</tableColumns><tableStyleInfo name=\"");
  escape_text_into(out, table.style);
  out.append("\" showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" "
             "showColumnStripes=\"0\"/></table>");
  return out;
}

void append_table_parts(ByteBuffer& out, uint32_t relationship_id) {
  out.append("<tableParts count=\"1\"><tablePart r:id=\"rId");
  write_u32_decimal(out, relationship_id);
  out.append("\"/></tableParts>");
}

}  // namespace tabweave
