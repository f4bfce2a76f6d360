/*
 * Turns a sheet's rules into conditionalFormatting elements, appended straight to the output
 * buffer. The entry point at the end gathers the rules by column and passes each to a dispatcher,
 * which picks a writer by the rule's kind. Writers for rules that show a style share an opening
 * helper that leaves the start tag unfinished, so each must close it; colour scales and data bars
 * write their own opening. A rule's priority comes from its place in the whole list, so gathering
 * by column cannot change which rule wins.
 */
#include "workbook/conditional_formats.h"

#include "common/internal_fault.h"
#include "xml/column_letters.h"
#include "xml/number_text.h"
#include "xml/text_escape.h"

namespace tabweave {

namespace {

std::string_view operator_name(Comparison comparison) {
  switch (comparison) {
    case Comparison::Greater:
      return "greaterThan";
    case Comparison::GreaterOrEqual:
      return "greaterThanOrEqual";
    case Comparison::Less:
      return "lessThan";
    case Comparison::LessOrEqual:
      return "lessThanOrEqual";
    case Comparison::Equal:
      return "equal";
    case Comparison::NotEqual:
      return "notEqual";
    case Comparison::Between:
      return "between";
    case Comparison::NotBetween:
      return "notBetween";
  }
  // Reached only by a value outside the enumeration; with no default case, a compiler can warn
  // when a new comparison has no name here.
  return "";
}

size_t operand_count(Comparison comparison) {
  return comparison == Comparison::Between || comparison == Comparison::NotBetween ? 2 : 1;
}

// `<name>="<value>"`
void append_number_attribute(ByteBuffer& out, std::string_view name, uint32_t value) {
  out.append(" ");
  out.append(name);
  out.append("=\"");
  write_u32_decimal(out, value);
  out.append("\"");
}

// A number as a formula writes it: whole numbers without the ".0" the cell
// text keeps, as the applications write them.
void append_formula_number(ByteBuffer& out, double value) {
  constexpr double WHOLE_LIMIT = 1e15;  // every whole double below is exact
  // The range test must come first, since converting a double that int64_t cannot hold is
  // undefined; NaN fails it too and goes to write_f64_text. 250.0 is written as 250, while 2.5
  // truncates to 2, differs and keeps its fraction.
  if (value > -WHOLE_LIMIT && value < WHOLE_LIMIT &&
      value == static_cast<double>(static_cast<int64_t>(value))) {
    write_i64_decimal(out, static_cast<int64_t>(value));
    return;
  }
  write_f64_text(out, value);
}

// Takes the finished formula unescaped: XML escaping comes last, after any quoting for the formula
// language.
void append_formula(ByteBuffer& out, std::string_view formula) {
  out.append("<formula>");
  escape_text_into(out, formula);
  out.append("</formula>");
}

void append_value_formula(ByteBuffer& out, const RuleValue& value) {
  if (value.is_text) {
    // Comparison operators know no wildcards, so * ? ~ go in unmarked; an added "~" would become
    // part of the text compared.
    append_formula(out, formula_string(value.text, false));
    return;
  }
  out.append("<formula>");
  append_formula_number(out, value.number);
  out.append("</formula>");
}

// The opening of a rule that shows a differential format, up to its
// attributes' end.
void open_styled_rule(ByteBuffer& out, std::string_view type, uint32_t format,
                      uint32_t priority) {
  out.append("<cfRule type=\"");
  out.append(type);
  out.append("\"");
  append_number_attribute(out, "dxfId", format);
  append_number_attribute(out, "priority", priority);
}

void append_cell_value_rule(ByteBuffer& out, const ConditionalRule& rule, uint32_t priority) {
  // Checked before this rule writes anything, but the enclosing element is already open in `out`,
  // so a caller that catches the fault must discard the buffer.
  if (rule.values.size() != operand_count(rule.comparison)) {
    throw InternalFault("a comparison with the wrong number of values");
  }
  open_styled_rule(out, "cellIs", rule.format, priority);
  out.append(" operator=\"");
  out.append(operator_name(rule.comparison));
  out.append("\">");
  for (const RuleValue& value : rule.values) append_value_formula(out, value);
  out.append("</cfRule>");
}

// The spreadsheet applications' own form of "contains": the text's position
// found in the cell's text, ignoring case, relative to the range's first
// cell.
void append_contains_rule(ByteBuffer& out, const ConditionalRule& rule, uint32_t priority,
                          uint32_t first_row) {
  open_styled_rule(out, "containsText", rule.format, priority);
  out.append(" operator=\"containsText\" text=\"");
  // The attribute holds the text as given; only the formula's copy gets wildcard marks.
  escape_text_into(out, rule.text);
  out.append("\">");
  // SEARCH gives an error when the text is absent, which ISERROR and NOT turn into false. For the
  // text "a?" in column 2 with first row 5, the formula is NOT(ISERROR(SEARCH("a~?",C5))).
  std::string formula = "NOT(ISERROR(SEARCH(";
  formula += formula_string(rule.text, true);
  formula += ",";
  formula += column_letters(rule.column);
  // Must be the first row of the range in sqref: the reference is relative and shifts with each
  // cell, so another row would make every cell test a neighbour.
  formula += std::to_string(first_row);
  formula += ")))";
  append_formula(out, formula);
  out.append("</cfRule>");
}

void append_top_rule(ByteBuffer& out, const ConditionalRule& rule, uint32_t priority) {
  open_styled_rule(out, "top10", rule.format, priority);
  append_number_attribute(out, "rank", rule.rank);
  // Both flags are false when left out. Rank 10 alone means the ten highest values; with both
  // flags it means the lowest 10 percent.
  if (rule.percent) out.append(" percent=\"1\"");
  if (rule.bottom) out.append(" bottom=\"1\"");
  out.append("/>");
}

// The lowest and highest points carry no number, as the applications find them from the cells, so
// those cases return early; the other two share the ending below.
void append_point_value(ByteBuffer& out, const ScalePoint& point) {
  switch (point.kind) {
    case ScalePointKind::Lowest:
      out.append("<cfvo type=\"min\"/>");
      return;
    case ScalePointKind::Highest:
      out.append("<cfvo type=\"max\"/>");
      return;
    case ScalePointKind::Percentile:
      out.append("<cfvo type=\"percentile\" val=\"");
      break;
    case ScalePointKind::Number:
      out.append("<cfvo type=\"num\" val=\"");
      break;
  }
  append_formula_number(out, point.value);
  out.append("\"/>");
}

void append_colour_element(ByteBuffer& out, const Colour& colour) {
  out.append("<color rgb=\"");
  escape_text_into(out, colour);
  out.append("\"/>");
}

void append_colour_scale_rule(ByteBuffer& out, const ConditionalRule& rule, uint32_t priority) {
  if (rule.points.size() != 2 && rule.points.size() != 3) {
    throw InternalFault("a colour scale without two or three colours");
  }
  out.append("<cfRule type=\"colorScale\"");
  append_number_attribute(out, "priority", priority);
  out.append("><colorScale>");
  // The values first, then the colours, as the schema orders them.
  for (const ScalePoint& point : rule.points) append_point_value(out, point);
  for (const ScalePoint& point : rule.points) append_colour_element(out, point.colour);
  out.append("</colorScale></cfRule>");
}

// The bar runs from the column's minimum to its maximum, and its colour is written inline, so
// `rule.format` plays no part.
void append_data_bar_rule(ByteBuffer& out, const ConditionalRule& rule, uint32_t priority) {
  out.append("<cfRule type=\"dataBar\"");
  append_number_attribute(out, "priority", priority);
  out.append("><dataBar><cfvo type=\"min\"/><cfvo type=\"max\"/>");
  append_colour_element(out, rule.bar_colour);
  out.append("</dataBar></cfRule>");
}

void append_rule(ByteBuffer& out, const ConditionalRule& rule, uint32_t priority,
                 uint32_t first_row) {
  switch (rule.kind) {
    case RuleKind::CellValue:
      append_cell_value_rule(out, rule, priority);
      return;
    case RuleKind::ContainsText:
      append_contains_rule(out, rule, priority, first_row);
      return;
    case RuleKind::Top:
      append_top_rule(out, rule, priority);
      return;
    case RuleKind::ColorScale:
      append_colour_scale_rule(out, rule, priority);
      return;
    case RuleKind::DataBar:
      append_data_bar_rule(out, rule, priority);
      return;
  }
}

}  // namespace

std::string formula_string(std::string_view text, bool literal) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  // Going byte by byte is sound for UTF-8, since the characters tested are ASCII and never occur
  // inside a longer sequence. With `literal`, a*"b becomes "a~*""b".
  for (char c : text) {
    if (c == '"') quoted.push_back('"');
    if (literal && (c == '*' || c == '?' || c == '~')) quoted.push_back('~');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

void append_conditional_formats(ByteBuffer& out, const std::vector<ConditionalRule>& rules,
                                uint32_t first_row, uint32_t last_row) {
  if (first_row > last_row) return;
  // A sheet holds a handful of rules: the quadratic grouping costs nothing.
  std::vector<bool> written(rules.size(), false);
  // Rules on columns 0, 2, 0 give two elements: column 0 with priorities 1 and 3, then column 2
  // with priority 2.
  for (size_t i = 0; i < rules.size(); ++i) {
    if (written[i]) continue;
    const uint64_t column = rules[i].column;
    out.append("<conditionalFormatting sqref=\"");
    write_cell_ref(out, column, first_row);
    out.append(":");
    write_cell_ref(out, column, last_row);
    out.append("\">");
    // Can start at `i`: an earlier rule on this column would have taken this one into its own
    // element.
    for (size_t k = i; k < rules.size(); ++k) {
      if (written[k] || rules[k].column != column) continue;
      written[k] = true;
      append_rule(out, rules[k], static_cast<uint32_t>(k + 1), first_row);
    }
    out.append("</conditionalFormatting>");
  }
}

}  // namespace tabweave
