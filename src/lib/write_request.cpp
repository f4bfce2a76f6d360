#include "lib/write_request.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "common/column.h"
#include "lib/call_boundary.h"
#include "lib/column_reading.h"
#include "lib/fed_strings.h"
#include "lib/text_reading.h"
#include "workbook/column_widths.h"
#include "workbook/sheet_limits.h"
#include "workbook/style_registry.h"
#include "writer/append_workbook.h"
#include "writer/write_workbook.h"

namespace tabweave {

namespace {

// The converted sheets: owned here, borrowed by the model.
struct ConvertedSheet {
  std::vector<std::string> names;
  std::vector<Column> columns;
  StringFeed text_feed;  // the character columns, described while written
  std::vector<std::string> table_columns;  // a table's names without a header row
};

std::optional<WriteError> limit_error(const SheetRequest& sheet, bool name_sheet) {
  const bool header_row = sheet.header == R_NilValue || sheet.header_count > 0;
  std::optional<WriteError> error = sheet_size_error(static_cast<uint64_t>(sheet.column_count),
                                                     sheet.row_count, header_row);
  if (!error || !name_sheet) return error;
  return WriteError::message("sheet \"" + sheet.name + "\": " + error->display());
}

std::vector<std::string> header_texts(const SheetRequest& sheet, std::vector<int32_t>& scratch) {
  const auto n = static_cast<size_t>(sheet.column_count);
  std::vector<std::string> names;
  if (sheet.header == R_NilValue) {
    names.reserve(n);
    for (size_t i = 0; i < n; ++i) names.push_back("Col_" + std::to_string(i + 1));
    return names;
  }
  const R_xlen_t readable = std::min(sheet.header_count, sheet.column_count);
  const TextCells texts = read_strings(sheet.header, readable, false, nullptr, scratch);
  names.reserve(n);
  for (size_t i = 0; i < texts.size(); ++i) names.emplace_back(texts.at(i));
  if (sheet.header_count > 0) names.resize(n);
  return names;
}

bool supported_type(int type) {
  return type == LGLSXP || type == INTSXP || type == REALSXP || type == STRSXP;
}

// A formula column from its converted formula texts and its parts.  Cached
// texts count towards the column's findings like any text.
Column formula_column(Column texts, const FormulaParts& parts, TextFindings* findings,
                      std::vector<int32_t>& scratch) {
  TextCells cached;
  if (parts.texts != nullptr) {
    cached = read_strings(parts.texts, static_cast<R_xlen_t>(texts.count), true, findings, scratch);
  }
  Column column =
      Column::formula(std::move(texts.text), parts.numbers, std::move(cached), parts.arrays);
  if (parts.links != nullptr) {
    column.link_targets =
        read_strings(parts.links, static_cast<R_xlen_t>(column.count), true, nullptr, scratch);
  }
  return column;
}

bool is_formula(const SheetRequest& sheet, R_xlen_t j) {
  return !sheet.formulas.empty() && sheet.formulas[static_cast<size_t>(j)].formula;
}

// Probes runs of columns in one protected call each and converts them in
// list order.
void convert_columns(const SheetRequest& sheet, ConvertedSheet& out,
                     std::vector<ColumnFindings>* findings, std::vector<int32_t>& scratch) {
  const auto n = static_cast<size_t>(sheet.column_count);
  std::vector<ColumnProbe> probes(n);
  out.columns.reserve(n);
  if (findings != nullptr) findings->resize(n);
  R_xlen_t next = 0;
  while (next < sheet.column_count) {
    const R_xlen_t stop = probe_columns(sheet.columns, next, sheet.column_count, probes.data());
    for (R_xlen_t j = next; j < stop; ++j) {
      const ColumnProbe& probe = probes[static_cast<size_t>(j)];
      TextFindings text;
      TextFindings* found_text = findings != nullptr ? &text : nullptr;
      // A formula column keeps its texts as cells, beside its values and links.
      const bool formula = is_formula(sheet, j);
      out.columns.push_back(
          convert_column(probe, found_text, scratch, formula ? nullptr : &out.text_feed));
      if (formula) {
        out.columns.back() = formula_column(std::move(out.columns.back()),
                                            sheet.formulas[static_cast<size_t>(j)], found_text,
                                            scratch);
      }
      if (findings == nullptr) continue;
      ColumnFindings& found = (*findings)[static_cast<size_t>(j)];
      found.invalid_utf8 = text.invalid_utf8;
      found.long_text = text.long_text;
      found.unsupported = !supported_type(probe.type);
    }
    next = stop;
  }
}

// The names of a table's columns on a sheet without a header row.
std::vector<std::string> table_column_names(const SheetRequest& sheet,
                                            std::vector<int32_t>& scratch) {
  std::vector<std::string> names;
  if (sheet.table_name.empty() || sheet.table_columns == nullptr) return names;
  const TextCells texts = read_strings(sheet.table_columns, sheet.column_count, false, nullptr,
                                       scratch);
  names.reserve(texts.size());
  for (size_t j = 0; j < texts.size(); ++j) names.emplace_back(texts.at(j));
  return names;
}

// The sheet's table, when it has one.
void apply_sheet_table(const SheetRequest& sheet, ConvertedSheet& data, SheetOptions& options) {
  if (sheet.table_name.empty()) return;
  ExcelTable table;
  table.name = sheet.table_name;
  table.style = sheet.table_style;
  table.filter_buttons = sheet.autofilter;
  table.column_names = std::move(data.table_columns);
  options.table = std::move(table);
}

// The header format, frozen rows, filter and widths of one sheet.  Widths
// are estimated after the cells' formats and missing text are set, which
// they depend on.
void apply_sheet_look(const SheetRequest& sheet, const ConvertedSheet& data,
                      StyleRegistry& styles, SheetOptions& options) {
  if (sheet.header_cell_style > 0) {
    options.header_style =
        styles.index_of(sheet.styles.at(static_cast<size_t>(sheet.header_cell_style - 1)));
  } else if (sheet.header_style) {
    CellFormat header;
    header.font.bold = true;
    header.horizontal = HorizontalAlignment::Center;
    options.header_style = styles.index_of(header);
  }
  if (sheet.hidden != nullptr) {
    options.hidden_columns.assign(sheet.hidden, sheet.hidden + sheet.column_count);
  }
  options.frozen_rows = sheet.freeze_rows;
  options.auto_filter = sheet.autofilter && sheet.table_name.empty();
  if (sheet.auto_widths) {
    HeaderLook look;
    look.bold = sheet.header_style;
    look.filter_button = sheet.autofilter;
    options.column_widths = estimate_column_widths(data.names, data.columns, styles, look);
  } else if (sheet.col_widths != nullptr) {
    options.column_widths.assign(sheet.col_widths, sheet.col_widths + sheet.column_count);
  }
}

DifferentialFormat differential_format(const RuleStyle& style) {
  DifferentialFormat format;
  format.number = style.look.number;
  if (style.bold_set) format.bold = style.look.font.bold;
  if (style.italic_set) format.italic = style.look.font.italic;
  format.underline = style.look.font.underline;
  format.font_colour = style.look.font.colour;
  format.fill = style.look.fill;
  format.border = style.look.border;
  return format;
}

// The sheet's rules, those that show a style pointing at its differential
// format, registered once per distinct style.
std::vector<ConditionalRule> sheet_rules(const SheetRequest& sheet, StyleRegistry& styles) {
  std::vector<ConditionalRule> rules = sheet.rules;
  for (size_t k = 0; k < rules.size(); ++k) {
    const RuleKind kind = rules[k].kind;
    if (kind == RuleKind::ColorScale || kind == RuleKind::DataBar) continue;
    rules[k].format = styles.differential_index_of(differential_format(sheet.rule_styles.at(k)));
  }
  return rules;
}

}  // namespace

uint64_t longest_column(SEXP columns, R_xlen_t count) {
  uint64_t most = 0;
  for (R_xlen_t i = 0; i < count; ++i) {
    const R_xlen_t length = Rf_xlength(VECTOR_ELT(columns, i));
    if (length > 0 && static_cast<uint64_t>(length) > most) most = static_cast<uint64_t>(length);
  }
  return most;
}

std::optional<WriteError> write_request(const WriteRequest& request,
                                        std::vector<std::vector<ColumnFindings>>* findings) {
  for (const SheetRequest& sheet : request.sheets) {
    if (std::optional<WriteError> error = limit_error(sheet, request.name_sheet_in_errors)) {
      return error;
    }
  }

  const size_t sheet_count = request.sheets.size();
  std::vector<ConvertedSheet> converted(sheet_count);
  if (findings != nullptr) findings->assign(sheet_count, {});
  // Scratch for string measuring, shared by every string vector of the call.
  std::vector<int32_t> scratch;
  for (size_t i = 0; i < sheet_count; ++i) {
    converted[i].names = header_texts(request.sheets[i], scratch);
    converted[i].table_columns = table_column_names(request.sheets[i], scratch);
    convert_columns(request.sheets[i], converted[i],
                    findings != nullptr ? &(*findings)[i] : nullptr, scratch);
  }
  // Released before the writer needs its memory.
  std::vector<int32_t>().swap(scratch);

  WorkbookModel model;
  model.empty_fill = request.empty_fill;
  model.sheets.reserve(sheet_count);
  for (size_t i = 0; i < sheet_count; ++i) {
    const SheetRequest& sheet = request.sheets[i];
    ConvertedSheet& data = converted[i];
    for (size_t j = 0; j < data.columns.size(); ++j) {
      // One format per column, registered once: its number format, its
      // style and its cell style.  A style without a number format keeps
      // the column's date or time format; "General" asks for the plain
      // number even there.
      const int format = sheet.formats != nullptr ? sheet.formats[j] : 0;
      const int style = sheet.column_styles != nullptr ? sheet.column_styles[j] : 0;
      CellFormat chosen;
      if (style > 0) chosen = sheet.styles.at(static_cast<size_t>(style - 1));
      if (chosen.number.empty()) {
        chosen.number = number_format_code(static_cast<NumberFormat>(format));
      } else if (chosen.number == "General") {
        chosen.number.clear();
      }
      if (sheet.cell_styles != nullptr && sheet.cell_styles[j] == 1) {
        // A link keeps a font of its own choosing, else the link font.
        if (chosen.font == FontSpec{}) chosen.font = hyperlink_format().font;
        chosen.style = CellStyle::Hyperlink;
      }
      if (!(chosen == CellFormat{})) data.columns[j].set_style(model.styles.index_of(chosen));
      data.columns[j].infinite_empty = format != 0;
      data.columns[j].missing_text = request.missing_text;
    }
    SheetModel entry;
    entry.name = sheet.name;
    entry.column_names = &data.names;
    entry.columns = &data.columns;
    entry.text_feed = &data.text_feed;
    entry.options.selected = i == 0;
    apply_sheet_look(sheet, data, model.styles, entry.options);
    entry.options.conditional_formats = sheet_rules(sheet, model.styles);
    apply_sheet_table(sheet, data, entry.options);
    model.sheets.push_back(std::move(entry));
  }

  WriteOptions options;
  options.threads = request.threads;
  options.interrupt = r_interrupt_poll();
  options.readable_entries = request.readable_entries;
  options.before_replace = request.before_replace;
  if (!request.append) return write_workbook(request.path, model, request.level, options);
  std::variant<PreparedAppend, WriteError> prepared = prepare_append(request.path, model);
  if (WriteError* refused = std::get_if<WriteError>(&prepared)) return std::move(*refused);
  PreparedAppend& append = std::get<PreparedAppend>(prepared);
  if (append.creates_new()) return write_workbook(request.path, model, request.level, options);
  // Our cells point at our formats where the merged style sheet holds them.
  for (ConvertedSheet& data : converted) append.move_styles(data.columns);
  return write_appended(request.path, append, model, request.level, options);
}

}  // namespace tabweave
