// Formula cells: the formula with the value it shows until calculated, the
// cached value alone where a row has no formula, array formulas over their
// own cell, a column format on every cell kind, and the workbook parts that
// formulas and link cells need.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "workbook_test_support.h"
#include "workbook/style_registry.h"
#include "workbook/workbook_parts.h"
#include "xml/cell_encoding.h"

namespace tabweave {
namespace {

using testing_support::reference_escape;
using testing_support::reference_rows;

const double NONE = std::nan("");

using testing_support::text_cells_of;

std::string one_cell(const Column& column, uint64_t data_row) {
  ByteBuffer out;
  write_cell(out, column, 1, data_row, static_cast<uint32_t>(data_row + 2));
  return std::string(out.view());
}

// One row per case: formula (nullopt: none), cached number, cached text,
// array flag, and the cell expected in column B.
TEST(FormulaCells, EachFormOfCell) {
  struct Case {
    std::optional<std::string> formula;
    double number;
    std::optional<std::string> text;
    int32_t array;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"A2*2", NONE, std::nullopt, 0, "<c r=\"B2\"><f>A2*2</f></c>"},
      {"SUM(A1:A3)", 6, std::nullopt, 0, "<c r=\"B3\"><f>SUM(A1:A3)</f><v>6.0</v></c>"},
      {"IF(A1<2,\"a&b\",\"c\")", NONE, "a&b", 0,
       "<c r=\"B4\" t=\"str\"><f>IF(A1&lt;2,&quot;a&amp;b&quot;,&quot;c&quot;)</f>"
       "<v>a&amp;b</v></c>"},
      {"SUM(A1:A3*2)", 12.5, std::nullopt, 1,
       "<c r=\"B5\"><f t=\"array\" ref=\"B5\">SUM(A1:A3*2)</f><v>12.5</v></c>"},
      {"T(\"x\")", NONE, "x", 1, "<c r=\"B6\" t=\"str\"><f t=\"array\" ref=\"B6\">T(&quot;x&quot;)</f><v>x</v></c>"},
      {std::nullopt, -3, std::nullopt, 0, "<c r=\"B7\"><v>-3.0</v></c>"},
      {std::nullopt, NONE, "only text", 0, "<c r=\"B8\" t=\"inlineStr\"><is><t>only text</t></is></c>"},
      {std::nullopt, NONE, std::nullopt, 1, ""},
      // A number wins over a text when both are given; infinities are no value.
      {"1/0", INFINITY, std::nullopt, 0, "<c r=\"B10\"><f>1/0</f></c>"},
      {"A1", 1, "ignored", MISSING_INT32, "<c r=\"B11\"><f>A1</f><v>1.0</v></c>"},
  };
  std::vector<std::optional<std::string>> formulas;
  std::vector<double> numbers;
  std::vector<std::optional<std::string>> texts;
  std::vector<int32_t> arrays;
  for (const Case& c : cases) {
    formulas.push_back(c.formula);
    numbers.push_back(c.number);
    texts.push_back(c.text);
    arrays.push_back(c.array);
  }
  const Column column = Column::formula(text_cells_of(formulas), numbers.data(), text_cells_of(texts),
                                        arrays.data());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(one_cell(column, i), cases[i].expected) << i;
  }
  // The independent formatter agrees on every row.
  const std::vector<Column> columns = [&] {
    std::vector<Column> out;
    out.push_back(Column::unsupported(1));
    out.push_back(Column::formula(text_cells_of(formulas), numbers.data(), text_cells_of(texts),
                                  arrays.data()));
    return out;
  }();
  for (size_t i = 0; i < cases.size(); ++i) {
    ByteBuffer row;
    write_row(row, i, static_cast<uint32_t>(i + 2), columns);
    EXPECT_EQ(row.view(), reference_rows(columns, i, i + 1, 1)) << i;
  }
}

TEST(FormulaCells, MissingCellsAndNoCachedValues) {
  Column column = Column::formula(text_cells_of({"A1", std::nullopt}), nullptr, TextCells(), nullptr);
  EXPECT_EQ(one_cell(column, 0), "<c r=\"B2\"><f>A1</f></c>");
  EXPECT_EQ(one_cell(column, 1), "");
  column.missing_text = "n/a";
  EXPECT_EQ(one_cell(column, 1), "<c r=\"B3\" t=\"inlineStr\"><is><t>n/a</t></is></c>");
}

// Formulas longer than a text written in one piece go through the buffer.
TEST(FormulaCells, LongFormulasAndTextsAreEscapedWhole) {
  std::string formula = "CONCAT(\"";
  while (formula.size() < 9000) formula += "a<b&";
  formula += "\")";
  const std::string cached(5000, '>');
  const Column column = Column::formula(text_cells_of({formula}), nullptr, text_cells_of({cached}), nullptr);
  const std::string expected = "<c r=\"B2\" t=\"str\"><f>" + reference_escape(formula) +
                               "</f><v>" + reference_escape(cached) + "</v></c>";
  EXPECT_EQ(one_cell(column, 0), expected);
}

// A column format reaches every kind of cell a column writes: formulas, the
// cached values alone, and text cells (link cells are text in the link
// format).
TEST(FormulaCells, ColumnFormatOnEveryCell) {
  const double numbers[] = {NONE, 2, NONE, NONE};
  Column column = Column::formula(text_cells_of({"A1", std::nullopt, std::nullopt, "B1"}), numbers,
                                  text_cells_of({std::nullopt, std::nullopt, "t", "shown"}), nullptr);
  column.set_style(7);
  EXPECT_EQ(one_cell(column, 0), "<c r=\"B2\" s=\"7\"><f>A1</f></c>");
  EXPECT_EQ(one_cell(column, 1), "<c r=\"B3\" s=\"7\"><v>2.0</v></c>");
  EXPECT_EQ(one_cell(column, 2), "<c r=\"B4\" s=\"7\" t=\"inlineStr\"><is><t>t</t></is></c>");
  EXPECT_EQ(one_cell(column, 3), "<c r=\"B5\" s=\"7\" t=\"str\"><f>B1</f><v>shown</v></c>");

  Column text = Column::of_text(text_cells_of({"https://example.org", " pad "}));
  text.set_style(Column::MAX_STYLE);
  EXPECT_EQ(one_cell(text, 0),
            "<c r=\"B2\" s=\"99999\" t=\"inlineStr\"><is><t>https://example.org</t></is></c>");
  EXPECT_EQ(one_cell(text, 1),
            "<c r=\"B3\" s=\"99999\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> pad </t>"
            "</is></c>");
}

// The bound a streamed sheet plans with holds for the longest formula cells:
// three-letter columns, the last row, formats, array references, cached
// values and missing texts of their own.
TEST(FormulaCells, RowsTextBoundHoldsForFormulaColumns) {
  const std::string specials(300, '"');
  const double numbers[] = {-2.2250738585072014e-308, NONE, NONE};
  const int32_t arrays[] = {1, 1, 0};
  std::vector<Column> columns;
  for (int i = 0; i < 702; ++i) columns.push_back(Column::unsupported(3));
  columns.push_back(Column::formula(text_cells_of({specials, specials, std::nullopt}), numbers,
                                    text_cells_of({specials, specials, std::nullopt}), arrays));
  columns.back().set_style(Column::MAX_STYLE);
  columns.back().missing_text = specials;
  Column text = Column::of_text(text_cells_of({specials, std::nullopt, ""}));
  text.set_style(Column::MAX_STYLE);
  text.missing_text = specials;
  columns.push_back(std::move(text));
  uint64_t written = 0;
  for (uint64_t r = 0; r < 3; ++r) {
    ByteBuffer out;
    write_row(out, r, 1048576, columns);
    written += out.size();
  }
  EXPECT_GE(rows_text_bound(columns, 3), written);
}

// Workbooks with formulas ask to be calculated when opened; others do not.
TEST(FormulaCells, WorkbookAsksForCalculationOnlyWithFormulas) {
  const std::vector<std::string> names = {"f"};
  std::vector<Column> plain;
  plain.push_back(Column::of_text(text_cells_of({"x"})));
  std::vector<Column> formulas;
  formulas.push_back(Column::formula(text_cells_of({"1+1"}), nullptr, TextCells(), nullptr));
  for (const bool with_formulas : {false, true}) {
    WorkbookModel model;
    SheetModel sheet;
    sheet.name = "S";
    sheet.column_names = &names;
    sheet.columns = with_formulas ? &formulas : &plain;
    model.sheets.push_back(sheet);
    model.sheets.push_back(sheet);
    model.sheets.back().name = "T";
    model.sheets.back().columns = &plain;
    const std::string workbook(generate_workbook_xml(model).view());
    const size_t calc = workbook.find("<calcPr fullCalcOnLoad=\"1\"/>");
    EXPECT_EQ(calc != std::string::npos, with_formulas);
    if (with_formulas) {
      EXPECT_GT(calc, workbook.find("</sheets>"));
    }
  }
}

// The link format is the applications' Hyperlink cell style: its base
// format, its name with the built-in id, and an underlined blue font.
TEST(FormulaCells, HyperlinkFormatIsTheBuiltInStyle) {
  StyleRegistry styles;
  CellFormat header;
  header.font.bold = true;
  header.horizontal = HorizontalAlignment::Center;
  const uint32_t bold = styles.index_of(header);
  const uint32_t link = styles.index_of(hyperlink_format());
  EXPECT_EQ(bold, 1u);
  EXPECT_EQ(link, 2u);
  EXPECT_EQ(styles.index_of(hyperlink_format()), link);
  const std::string xml(build_styles_xml(styles, EmptyFill::ExplicitNone).view());
  EXPECT_NE(xml.find("<fonts count=\"3\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                     "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                     "<font><u/><sz val=\"11\"/><color rgb=\"FF0563C1\"/><name val=\"Calibri\"/>"
                     "</font></fonts>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                     "borderId=\"0\"/><xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\""),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" xfId=\"1\" "
                     "applyFont=\"1\"/></cellXfs>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<cellStyles count=\"2\"><cellStyle name=\"Hyperlink\" xfId=\"1\" "
                     "builtinId=\"8\"/><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
                     "</cellStyles>"),
            std::string::npos)
      << xml;
  // Without link cells the style sheet names Normal alone.
  StyleRegistry plain;
  plain.number_format(NumberFormat::Date);
  const std::string plain_xml(build_styles_xml(plain, EmptyFill::ExplicitNone).view());
  EXPECT_NE(plain_xml.find("<cellStyleXfs count=\"1\">"), std::string::npos);
  EXPECT_EQ(plain_xml.find("Hyperlink"), std::string::npos);
}

}  // namespace
}  // namespace tabweave
