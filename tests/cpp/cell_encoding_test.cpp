/*
 * Checks the exact XML text that encoding produces for logical, integer, double, text, factor and
 * unsupported columns. Columns built from local data are encoded into a ByteBuffer, usually
 * through row_text or cell_text, and compared with literal markup, so attribute order and number
 * formatting count as much as the values. Column settings such as a style or missing-value text
 * are applied before encoding, because they change the cells written. The size bound is tested
 * differently: it is compared with the bytes actually written, and only an estimate that is too
 * small fails.
 */
#include "xml/cell_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "xml/column_letters.h"

namespace tabweave {
namespace {

// The same marker means missing in logical, integer and factor-code arrays.
constexpr int32_t NA = MISSING_INT32;
const double INF = std::numeric_limits<double>::infinity();

// The host's missing double: a NaN with payload 1954.
double na_real() {
  // All exponent bits are set and the low bits hold 0x7A2, which is 1954. Copying the bytes with
  // memcpy builds exactly this pattern without any numeric conversion.
  const uint64_t bits = 0x7FF00000000007A2ULL;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Builds a text column in which std::nullopt is a missing element and "" is a present, empty one.
// The difference matters: without missing text, the first yields no cell while the second yields a
// cell with an empty t element.
Column text_column(const std::vector<std::optional<std::string>>& cells) {
  TextCells text;
  for (const auto& cell : cells) {
    if (cell) {
      text.push(*cell);
    } else {
      text.push_missing();
    }
  }
  return Column::of_text(std::move(text));
}

// Encodes one row into its own buffer and copies the bytes out, since the view would dangle once
// the local buffer is gone. data_row is the zero-based element index in the columns, while
// sheet_row is the number written into the markup; data row 0 lands in sheet row 2 when a header
// occupies row 1.
std::string row_text(uint64_t data_row, uint32_t sheet_row, const std::vector<Column>& columns) {
  ByteBuffer out;
  write_row(out, data_row, sheet_row, columns);
  return std::string(out.view());
}

// Encodes a single cell without the surrounding row element. An empty result means that no cell
// was written. column_index is zero-based and only decides the letters, so a column can be tested
// at any position without building its neighbours.
std::string cell_text(const Column& column, uint64_t column_index, uint64_t data_row,
                      uint32_t sheet_row) {
  ByteBuffer out;
  write_cell(out, column, column_index, data_row, sheet_row);
  return std::string(out.view());
}

TEST(CellEncoding, FullRowExample) {
  const int32_t logical[] = {1};
  const int32_t integer[] = {7};
  const double real[] = {2.5};
  std::vector<Column> columns;
  columns.push_back(Column::logical(logical, 1));
  columns.push_back(Column::integer(integer, 1));
  columns.push_back(Column::real(real, 1));
  columns.push_back(text_column({"x"}));
  EXPECT_EQ(row_text(0, 2, columns),
            "<row r=\"2\"><c r=\"A2\" t=\"b\"><v>1</v></c><c r=\"B2\"><v>7</v></c>"
            "<c r=\"C2\"><v>2.5</v></c><c r=\"D2\" t=\"inlineStr\"><is><t>x</t></is></c></row>");
}

TEST(CellEncoding, EveryKindAndEveryMissingForm) {
  // Column order: logical, integer, double, text, unsupported.
  const int32_t logical[] = {1, NA, 0, 2, -1, NA, NA, 1};
  const int32_t integer[] = {7, NA, -5, 2147483647, -2147483647, 0, NA, 42};
  // The host's missing double and an ordinary NaN both leave the cell out, whereas either infinity
  // becomes a #DIV/0! error cell. Negative zero keeps its sign, and 3.0 keeps its decimal part.
  const double real[] = {2.5, na_real(), std::nan(""), INF, -INF, -0.0, 3.0, 1e300};
  std::vector<Column> columns;
  columns.push_back(Column::logical(logical, 8));
  columns.push_back(Column::integer(integer, 8));
  columns.push_back(Column::real(real, 8));
  // Only a leading or trailing space brings xml:space="preserve"; the leading tab in "\ta" does
  // not.
  columns.push_back(
      text_column({"x", std::nullopt, "", " a", "a ", "\ta", "<&>", std::nullopt}));
  columns.push_back(Column::unsupported(8));

  // Entry r is data row r in sheet row r + 2. Cells that are left out do not shift their
  // neighbours: entry 5 has no logical value, so its row starts at B7. Entry 1 is missing in all
  // columns and still gives a row element.
  const std::string rows[] = {
      "<row r=\"2\"><c r=\"A2\" t=\"b\"><v>1</v></c><c r=\"B2\"><v>7</v></c>"
      "<c r=\"C2\"><v>2.5</v></c><c r=\"D2\" t=\"inlineStr\"><is><t>x</t></is></c></row>",
      "<row r=\"3\"></row>",
      "<row r=\"4\"><c r=\"A4\" t=\"b\"><v>0</v></c><c r=\"B4\"><v>-5</v></c>"
      "<c r=\"D4\" t=\"inlineStr\"><is><t></t></is></c></row>",
      "<row r=\"5\"><c r=\"A5\" t=\"b\"><v>1</v></c><c r=\"B5\"><v>2147483647</v></c>"
      "<c r=\"C5\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"D5\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a</t></is></c></row>",
      "<row r=\"6\"><c r=\"A6\" t=\"b\"><v>1</v></c><c r=\"B6\"><v>-2147483647</v></c>"
      "<c r=\"C6\" t=\"e\"><v>#DIV/0!</v></c>"
      "<c r=\"D6\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a </t></is></c></row>",
      "<row r=\"7\"><c r=\"B7\"><v>0</v></c><c r=\"C7\"><v>-0.0</v></c>"
      "<c r=\"D7\" t=\"inlineStr\"><is><t>\ta</t></is></c></row>",
      "<row r=\"8\"><c r=\"C8\"><v>3.0</v></c>"
      "<c r=\"D8\" t=\"inlineStr\"><is><t>&lt;&amp;&gt;</t></is></c></row>",
      "<row r=\"9\"><c r=\"A9\" t=\"b\"><v>1</v></c><c r=\"B9\"><v>42</v></c>"
      "<c r=\"C9\"><v>1e300</v></c></row>",
  };
  // Collects all eight rows in one buffer to show that write_row appends after existing content,
  // and that the joined output equals the rows encoded separately.
  ByteBuffer all;
  std::string expected;
  for (uint64_t r = 0; r < 8; ++r) {
    EXPECT_EQ(row_text(r, static_cast<uint32_t>(r + 2), columns), rows[r]) << "data row " << r;
    write_row(all, r, static_cast<uint32_t>(r + 2), columns);
    expected += rows[r];
  }
  EXPECT_EQ(all.view(), expected);
}

TEST(CellEncoding, SingleCells) {
  const int32_t logical[] = {0, 1, 2, -1, NA};
  const int32_t integer[] = {-5, 0, 7, NA, 2147483647};
  const double real[] = {3.0, -0.0, 1e300, na_real(), std::nan(""), INF, -INF, 42.0, 0.1};
  const Column lgl = Column::logical(logical, 5);
  const Column itg = Column::integer(integer, 5);
  const Column dbl = Column::real(real, 9);
  // The literal "\x01" "a" is split because a hex escape takes in all following hex digits, and
  // "\x01a" would be one character. The control character is dropped from the output, so " \x01"
  // is written as a single preserved space and "\x01" "a" as plain "a". The three UTF-8 bytes of
  // the euro sign pass through unchanged.
  const Column txt = text_column({"", std::nullopt, " a", "a ", "\ta", "<&>", " ", "a b",
                                 "\xe2\x82\xac", " \x01", "\x01" "a"});
  const Column uns = Column::unsupported(5);
  // Codes index the levels from 1; anything else, or a missing level, leaves
  // the cell out.  Two rows share a level.
  const int32_t codes[] = {1, 2, 3, NA, 0, -1, 4, 1};
  TextCells levels;
  levels.push("a&b");
  levels.push(" lead");
  levels.push_missing();
  const Column fct = Column::factor(codes, 8, std::move(levels));
  // Holds plain pointers to the columns declared above, which must outlive the table. An empty
  // text means that the cell must be left out.
  struct Case {
    const Column* column;
    uint64_t column_index;
    uint64_t data_row;
    uint32_t sheet_row;
    const char* text;
  };
  // Data rows equal to a column's length, such as 5 for lgl and 9 for dbl, test reading just past
  // the end, which must give nothing. The last entries test the letters: one- and two-letter names
  // number 26 + 676 = 702, so index 701 is ZZ and 702 is AAA.
  const Case cases[] = {
      {&lgl, 0, 0, 2, "<c r=\"A2\" t=\"b\"><v>0</v></c>"},
      {&lgl, 0, 1, 3, "<c r=\"A3\" t=\"b\"><v>1</v></c>"},
      {&lgl, 0, 2, 4, "<c r=\"A4\" t=\"b\"><v>1</v></c>"},
      {&lgl, 0, 3, 5, "<c r=\"A5\" t=\"b\"><v>1</v></c>"},
      {&lgl, 0, 4, 6, ""},
      {&lgl, 0, 5, 7, ""},
      {&itg, 1, 0, 2, "<c r=\"B2\"><v>-5</v></c>"},
      {&itg, 1, 1, 3, "<c r=\"B3\"><v>0</v></c>"},
      {&itg, 1, 2, 4, "<c r=\"B4\"><v>7</v></c>"},
      {&itg, 1, 3, 5, ""},
      {&itg, 1, 4, 6, "<c r=\"B6\"><v>2147483647</v></c>"},
      {&dbl, 2, 0, 2, "<c r=\"C2\"><v>3.0</v></c>"},
      {&dbl, 2, 1, 3, "<c r=\"C3\"><v>-0.0</v></c>"},
      {&dbl, 2, 2, 4, "<c r=\"C4\"><v>1e300</v></c>"},
      {&dbl, 2, 3, 5, ""},
      {&dbl, 2, 4, 6, ""},
      {&dbl, 2, 5, 7, "<c r=\"C7\" t=\"e\"><v>#DIV/0!</v></c>"},
      {&dbl, 2, 6, 8, "<c r=\"C8\" t=\"e\"><v>#DIV/0!</v></c>"},
      {&dbl, 2, 7, 9, "<c r=\"C9\"><v>42.0</v></c>"},
      {&dbl, 2, 8, 10, "<c r=\"C10\"><v>0.1</v></c>"},
      {&dbl, 2, 9, 11, ""},
      {&txt, 3, 0, 2, "<c r=\"D2\" t=\"inlineStr\"><is><t></t></is></c>"},
      {&txt, 3, 1, 3, ""},
      {&txt, 3, 2, 4, "<c r=\"D4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a</t></is></c>"},
      {&txt, 3, 3, 5, "<c r=\"D5\" t=\"inlineStr\"><is><t xml:space=\"preserve\">a </t></is></c>"},
      {&txt, 3, 4, 6, "<c r=\"D6\" t=\"inlineStr\"><is><t>\ta</t></is></c>"},
      {&txt, 3, 5, 7, "<c r=\"D7\" t=\"inlineStr\"><is><t>&lt;&amp;&gt;</t></is></c>"},
      {&txt, 3, 6, 8, "<c r=\"D8\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> </t></is></c>"},
      {&txt, 3, 7, 9, "<c r=\"D9\" t=\"inlineStr\"><is><t>a b</t></is></c>"},
      {&txt, 3, 8, 10, "<c r=\"D10\" t=\"inlineStr\"><is><t>\xe2\x82\xac</t></is></c>"},
      {&txt, 3, 9, 11, "<c r=\"D11\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> </t></is></c>"},
      {&txt, 3, 10, 12, "<c r=\"D12\" t=\"inlineStr\"><is><t>a</t></is></c>"},
      {&txt, 3, 11, 13, ""},
      {&fct, 5, 0, 2, "<c r=\"F2\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c>"},
      {&fct, 5, 1, 3,
       "<c r=\"F3\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> lead</t></is></c>"},
      {&fct, 5, 2, 4, ""},
      {&fct, 5, 3, 5, ""},
      {&fct, 5, 4, 6, ""},
      {&fct, 5, 5, 7, ""},
      {&fct, 5, 6, 8, ""},
      {&fct, 5, 7, 9, "<c r=\"F9\" t=\"inlineStr\"><is><t>a&amp;b</t></is></c>"},
      {&fct, 5, 8, 10, ""},
      {&uns, 4, 0, 2, ""},
      {&uns, 4, 4, 6, ""},
      {&lgl, 16383, 0, 1048576, "<c r=\"XFD1048576\" t=\"b\"><v>0</v></c>"},
      {&dbl, 16383, 5, 1048576, "<c r=\"XFD1048576\" t=\"e\"><v>#DIV/0!</v></c>"},
      {&itg, 701, 2, 1, "<c r=\"ZZ1\"><v>7</v></c>"},
      {&itg, 702, 2, 1, "<c r=\"AAA1\"><v>7</v></c>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cell_text(*c.column, c.column_index, c.data_row, c.sheet_row), c.text)
        << "column " << c.column_index << ", data row " << c.data_row;
  }
}

// The decimal part in 7.0 shows that the column's kind, not just its value, decides the number
// text.
TEST(CellEncoding, IntegerAndDoubleOfTheSameNumberDiffer) {
  const int32_t integer[] = {7};
  const double real[] = {7.0};
  EXPECT_EQ(cell_text(Column::integer(integer, 1), 0, 0, 2), "<c r=\"A2\"><v>7</v></c>");
  EXPECT_EQ(cell_text(Column::real(real, 1), 0, 0, 2), "<c r=\"A2\"><v>7.0</v></c>");
}

TEST(CellEncoding, EmptyRows) {
  const int32_t missing[] = {NA, NA, NA};
  // This column has one element, so the rows tested below lie past its end, while the other
  // columns are missing there. Both reasons for having no cell must leave the same bare row
  // element.
  const double nan[] = {na_real()};
  std::vector<Column> all_missing;
  all_missing.push_back(Column::logical(missing, 3));
  all_missing.push_back(Column::integer(missing, 3));
  all_missing.push_back(Column::real(nan, 1));
  all_missing.push_back(text_column({std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(row_text(1, 3, all_missing), "<row r=\"3\"></row>");
  EXPECT_EQ(row_text(2, 3, all_missing), "<row r=\"3\"></row>");

  std::vector<Column> unsupported;
  unsupported.push_back(Column::unsupported(5));
  unsupported.push_back(Column::unsupported(0));
  EXPECT_EQ(row_text(1, 3, unsupported), "<row r=\"3\"></row>");
  // With no columns at all the row element is still written, with its number.
  EXPECT_EQ(row_text(6, 7, {}), "<row r=\"7\"></row>");
}

// Letters come from a column's position in the list, not from the number of cells written so far.
// The unsupported column takes up B without output, so the text after it must stay in C.
TEST(CellEncoding, UnsupportedColumnKeepsItsLetters) {
  const int32_t integer[] = {1, 2};
  std::vector<Column> columns;
  columns.push_back(Column::integer(integer, 2));
  columns.push_back(Column::unsupported(2));
  columns.push_back(text_column({"p", "q"}));
  EXPECT_EQ(row_text(0, 2, columns),
            "<row r=\"2\"><c r=\"A2\"><v>1</v></c>"
            "<c r=\"C2\" t=\"inlineStr\"><is><t>p</t></is></c></row>");
  EXPECT_EQ(row_text(1, 3, columns),
            "<row r=\"3\"><c r=\"A3\"><v>2</v></c>"
            "<c r=\"C3\" t=\"inlineStr\"><is><t>q</t></is></c></row>");
}

TEST(CellEncoding, ColumnsOfDifferentLengths) {
  // A header row and five data rows; the middle column has two elements.
  const int32_t integer[] = {10, 20, 30, 40, 50};
  const double real[] = {0.5, 1.5};
  std::vector<Column> columns;
  columns.push_back(Column::integer(integer, 5));
  columns.push_back(Column::real(real, 2));
  columns.push_back(text_column({"a", "b", "c", "d", "e"}));
  const char* const letters_of_text[] = {"a", "b", "c", "d", "e"};
  for (uint64_t r = 0; r < 5; ++r) {
    const std::string row = std::to_string(r + 2);
    std::string expected = "<row r=\"" + row + "\"><c r=\"A" + row + "\"><v>" +
                           std::to_string(integer[r]) + "</v></c>";
    // The double column ends after data row 1. From data row 2 on B is left out, and the text cell
    // keeps the letter C.
    if (r < 2) expected += "<c r=\"B" + row + "\"><v>" + (r == 0 ? "0.5" : "1.5") + "</v></c>";
    expected += "<c r=\"C" + row + "\" t=\"inlineStr\"><is><t>" + letters_of_text[r] +
                "</t></is></c></row>";
    EXPECT_EQ(row_text(r, static_cast<uint32_t>(r + 2), columns), expected) << r;
  }
  // Beyond every column: only the row element.
  EXPECT_EQ(row_text(5, 7, columns), "<row r=\"7\"></row>");
}

// The row number is taken as passed, so data row 0 can be sheet row 1 when no header precedes it.
TEST(CellEncoding, SheetWithoutHeaderRowNumbersFromOne) {
  const int32_t integer[] = {5};
  std::vector<Column> columns;
  columns.push_back(Column::integer(integer, 1));
  EXPECT_EQ(row_text(0, 1, columns), "<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>");
}

TEST(CellEncoding, LongTextsAreEscapedWhole) {
  // Long enough to leave the reserve-once path.
  std::string text;
  std::string escaped;
  // Each round adds 5 input bytes and 12 output bytes: the control character vanishes, < grows to
  // 4 bytes and the quote to 6. That makes 15000 bytes in and 36000 out, before the leading space.
  for (int i = 0; i < 3000; ++i) {
    text += "ab<\x01\"";
    escaped += "ab&lt;&quot;";
  }
  // The leading space makes the long cell need xml:space="preserve" as well.
  text = " " + text;
  escaped = " " + escaped;
  const Column column = text_column({text, "short"});
  ByteBuffer out;
  // Bytes already in the buffer must survive the growth forced by the long cell, and the short
  // cell after it must follow without a gap.
  out.append(std::string_view("prefix"));
  write_cell(out, column, 2, 0, 9);
  write_cell(out, column, 2, 1, 10);
  EXPECT_EQ(out.view(), "prefix<c r=\"C9\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" +
                            escaped + "</t></is></c>" +
                            "<c r=\"C10\" t=\"inlineStr\"><is><t>short</t></is></c>");
}

TEST(CellEncoding, WideRowUsesEveryColumnsLetters) {
  // Gives each column its own one-element slot, so the whole row has a single data row.
  std::vector<int32_t> values(MAX_COLUMNS, 1);
  std::vector<Column> columns;
  columns.reserve(MAX_COLUMNS);
  for (uint64_t i = 0; i < MAX_COLUMNS; ++i) columns.push_back(Column::logical(&values[i], 1));
  std::string expected = "<row r=\"1048576\">";
  for (uint64_t i = 0; i < MAX_COLUMNS; ++i) {
    // Takes the expected letters from column_letters, so this checks that the row agrees with that
    // function across the full width. The letters themselves are checked against literals in
    // SingleCells.
    expected += "<c r=\"" + std::string(column_letters(i)) + "1048576\" t=\"b\"><v>1</v></c>";
  }
  expected += "</row>";
  EXPECT_EQ(row_text(0, 1048576, columns), expected);
}

}  // namespace
}  // namespace tabweave

namespace tabweave {
namespace {

TEST(CellEncoding, MissingTextStandsInForEveryKindOfMissingValue) {
  const int32_t logical[] = {NA, 1};
  const int32_t integer[] = {NA, 2};
  const double real[] = {std::nan(""), 3.5};
  const double infinite[] = {INF};
  const int32_t codes[] = {NA, 1, 5};
  TextCells levels;
  levels.push("lvl");
  // The missing text goes through the same escaping as ordinary text, so its ampersand must appear
  // as &amp;.
  const std::string na_cell = "<c r=\"A4\" t=\"inlineStr\"><is><t>n/a &amp; none</t></is></c>";
  // Owns its column by value, and the array is not const, because the loop sets missing_text on
  // each column before encoding it.
  struct Case {
    const char* label;
    Column column;
    uint64_t row;
    std::string expected;
  };
  // The levels are moved into the first factor column, so the second gets an empty TextCells of
  // its own; its code 5 at row 2 is then out of range. The final entries mark the limits of the
  // replacement: infinity, an unsupported column and a row past the end are not missing values.
  Case cases[] = {
      {"logical", Column::logical(logical, 2), 0, na_cell},
      {"integer", Column::integer(integer, 2), 0, na_cell},
      {"double", Column::real(real, 2), 0, na_cell},
      {"text", text_column({std::nullopt}), 0, na_cell},
      {"factor code NA", Column::factor(codes, 3, std::move(levels)), 0, na_cell},
      // A code beyond the levels is missing too.
      {"factor code out of range", Column::factor(codes, 3, TextCells()), 2, na_cell},
      {"present values are unchanged", Column::real(real, 2), 1,
       "<c r=\"A4\"><v>3.5</v></c>"},
      {"infinity stays an error cell", Column::real(infinite, 1), 0,
       "<c r=\"A4\" t=\"e\"><v>#DIV/0!</v></c>"},
      {"unsupported columns stay empty", Column::unsupported(1), 0, ""},
      {"rows past the column's end stay empty", Column::integer(integer, 2), 5, ""},
  };
  for (Case& c : cases) {
    c.column.missing_text = "n/a & none";
    EXPECT_EQ(cell_text(c.column, 0, c.row, 4), c.expected) << c.label;
  }
  // Without missing_text, the same NA that gave a text cell above gives no cell.
  Column plain = Column::integer(integer, 2);
  EXPECT_EQ(cell_text(plain, 0, 0, 4), "") << "no missing text: no cell";
  Column spaced = Column::integer(integer, 2);
  // A missing text of one space follows the same whitespace rule as cell data.
  spaced.missing_text = " ";
  EXPECT_EQ(cell_text(spaced, 0, 0, 4),
            "<c r=\"A4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> </t></is></c>");
}

TEST(CellEncoding, StyledTextCellCarriesItsFormat) {
  struct Case {
    const char* text;
    uint32_t style;
    const char* expected;
  };
  // Style 0 writes no s attribute. Other styles place it between r and t, and an empty text still
  // gives a styled cell.
  const Case cases[] = {
      {"name", 0, "<c r=\"C1\" t=\"inlineStr\"><is><t>name</t></is></c>"},
      {"name", 1, "<c r=\"C1\" s=\"1\" t=\"inlineStr\"><is><t>name</t></is></c>"},
      {" a<b ", 12,
       "<c r=\"C1\" s=\"12\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a&lt;b </t></is></c>"},
      {"", 3, "<c r=\"C1\" s=\"3\" t=\"inlineStr\"><is><t></t></is></c>"},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    write_styled_text_cell(out, 2, 1, c.text, c.style);
    EXPECT_EQ(out.view(), c.expected) << c.text;
  }
}

// A formatted double column (dates, times) writes its format index on every
// cell; values without a finite number are no cell, not an error cell.  The
// unformatted column next to it keeps its plain form.
TEST(CellEncoding, FormattedNumberCells) {
  // Two finite values, then a missing one, both infinities, a negative and zero. Zero and
  // negatives are finite and must keep their cells.
  const double serials[] = {45292.0, 45292.5208333333, na_real(), INF, -INF, -1.5, 0.0};
  const double plain[] = {1.0, 1.0, 1.0, INF, 1.0, 1.0, 1.0};
  std::vector<Column> columns;
  columns.push_back(Column::real(serials, 7));
  columns.back().set_style(2);
  // Set on the first column only. In data row 3 both columns hold infinity, so A5 is left out
  // while B5 is an error cell, which shows that the setting belongs to the column.
  columns.back().infinite_empty = true;
  columns.push_back(Column::real(plain, 7));
  const std::string expected[] = {
      "<row r=\"2\"><c r=\"A2\" s=\"2\"><v>45292.0</v></c><c r=\"B2\"><v>1.0</v></c></row>",
      "<row r=\"3\"><c r=\"A3\" s=\"2\"><v>45292.5208333333</v></c><c r=\"B3\"><v>1.0</v></c>"
      "</row>",
      "<row r=\"4\"><c r=\"B4\"><v>1.0</v></c></row>",
      "<row r=\"5\"><c r=\"B5\" t=\"e\"><v>#DIV/0!</v></c></row>",
      "<row r=\"6\"><c r=\"B6\"><v>1.0</v></c></row>",
      "<row r=\"7\"><c r=\"A7\" s=\"2\"><v>-1.5</v></c><c r=\"B7\"><v>1.0</v></c></row>",
      "<row r=\"8\"><c r=\"A8\" s=\"2\"><v>0.0</v></c><c r=\"B8\"><v>1.0</v></c></row>",
  };
  for (uint64_t r = 0; r < 7; ++r) {
    EXPECT_EQ(row_text(r, static_cast<uint32_t>(r + 2), columns), expected[r]);
  }
}

// A style reaches every kind of cell of its column: booleans, numbers,
// error cells, text, factor labels and the missing-value text.
TEST(CellEncoding, EveryKindOfCellCarriesItsColumnsFormat) {
  const int32_t logical[] = {0, NA};
  const int32_t integer[] = {-12, NA};
  const double real[] = {INF, na_real()};
  const int32_t codes[] = {2, NA};
  std::vector<Column> columns;
  columns.push_back(Column::logical(logical, 2));
  columns.push_back(Column::integer(integer, 2));
  columns.push_back(Column::real(real, 2));
  columns.push_back(text_column({" a ", std::nullopt}));
  TextCells levels;
  levels.push("lo");
  levels.push("hi & dry");
  columns.push_back(Column::factor(codes, 2, std::move(levels)));
  // Gives the columns A to E the distinct styles 7 to 11, so a style taken from the wrong column
  // would show up in the text.
  for (size_t j = 0; j < columns.size(); ++j) {
    columns[j].set_style(static_cast<uint32_t>(7 + j));
    columns[j].missing_text = "-";
  }
  EXPECT_EQ(row_text(0, 2, columns),
            "<row r=\"2\"><c r=\"A2\" s=\"7\" t=\"b\"><v>0</v></c>"
            "<c r=\"B2\" s=\"8\"><v>-12</v></c>"
            "<c r=\"C2\" s=\"9\" t=\"e\"><v>#DIV/0!</v></c>"
            "<c r=\"D2\" s=\"10\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a </t></is></c>"
            "<c r=\"E2\" s=\"11\" t=\"inlineStr\"><is><t>hi &amp; dry</t></is></c></row>");
  std::string missing = "<row r=\"3\">";
  for (char letter = 'A'; letter <= 'E'; ++letter) {
    // The style follows from the letter: for E it is 7 + 4 = 11. All five kinds give the same
    // inline text cell here, whatever type their present values have.
    missing += std::string("<c r=\"") + letter + "3\" s=\"" + std::to_string(7 + (letter - 'A')) +
               "\" t=\"inlineStr\"><is><t>-</t></is></c>";
  }
  EXPECT_EQ(row_text(1, 3, columns), missing + "</row>");
  // The bound holds the attributes.
  EXPECT_GE(rows_text_bound(columns, 2), row_text(0, 2, columns).size() + missing.size() + 6);
}

TEST(CellEncoding, FormatIndexWidths) {
  const double one[] = {7.25};
  const struct {
    uint32_t xf;
    const char* cell;
  } cases[] = {
      {0, "<c r=\"C9\"><v>7.25</v></c>"},
      {1, "<c r=\"C9\" s=\"1\"><v>7.25</v></c>"},
      {10, "<c r=\"C9\" s=\"10\"><v>7.25</v></c>"},
      {Column::MAX_STYLE, "<c r=\"C9\" s=\"99999\"><v>7.25</v></c>"},
  };
  for (const auto& c : cases) {
    Column column = Column::real(one, 1);
    column.set_style(c.xf);
    EXPECT_EQ(cell_text(column, 2, 0, 9), c.cell);
  }
  Column column = Column::real(one, 1);
  // One above the maximum must be refused with an exception. The same column is then given valid
  // styles.
  EXPECT_THROW(column.set_style(Column::MAX_STYLE + 1), std::out_of_range);
  // Setting the plain format again removes the attribute.
  column.set_style(5);
  column.set_style(0);
  EXPECT_EQ(cell_text(column, 0, 0, 1), "<c r=\"A1\"><v>7.25</v></c>");
}

// The bound decides a streamed worksheet's ZIP64 header before any row is
// encoded, so it must hold for the longest cells each column can write:
// the last row number, three-letter columns, the longest number texts, a
// cell format, text made only of specials and the missing-value text.
TEST(CellEncoding, RowsTextBoundIsNeverBelowTheRows) {
  constexpr uint64_t ROWS = 3;
  constexpr uint32_t LAST_ROW = 1048576;
  // The first value takes 24 characters, counting its sign and three-digit negative exponent, and
  // the second takes 23. The third tests the error cell, whose text has a fixed length.
  const double longest[] = {-2.2250738585072014e-308, -1.7976931348623157e308, -INF};
  const double missing[] = {na_real(), na_real(), na_real()};
  const int32_t ints[] = {INT32_MIN + 1, NA, 0};
  const int32_t codes[] = {1, 2, NA};
  // Each & becomes the five bytes of &amp;, so 100 characters take 500 bytes. A bound that counted
  // unescaped lengths would fall short.
  const std::string long_na(100, '&');

  // Each case puts its column after 702 columns without cells, so that its
  // cells take three letters.
  auto after_blank_columns = [](Column column) {
    std::vector<Column> columns;
    // Indexes 0 to 701 use up the one- and two-letter names, which leaves AAA for the column under
    // test. Unsupported columns add no cell text of their own.
    for (int i = 0; i < 702; ++i) columns.push_back(Column::unsupported(ROWS));
    columns.push_back(std::move(column));
    return columns;
  };
  std::vector<std::pair<std::string, std::vector<Column>>> cases;
  cases.emplace_back("double", after_blank_columns(Column::real(longest, ROWS)));
  {
    Column styled = Column::real(longest, ROWS);
    // The widest style adds ten bytes to each cell, as in s="99999" with its leading space.
    styled.set_style(Column::MAX_STYLE);
    cases.emplace_back("styled double", after_blank_columns(std::move(styled)));
  }
  {
    Column na = Column::real(missing, ROWS);
    // All three elements are missing, so each row carries the full escaped replacement.
    na.missing_text = long_na;
    cases.emplace_back("double missing text", after_blank_columns(std::move(na)));
  }
  {
    Column na = Column::integer(ints, ROWS);
    na.missing_text = long_na;
    cases.emplace_back("integer missing text", after_blank_columns(std::move(na)));
  }
  {
    // Five quotes grow to 30 bytes as &quot;, and the other two rows use the long missing text.
    Column na = text_column({std::string(5, '"'), std::nullopt, std::nullopt});
    na.missing_text = long_na;
    cases.emplace_back("text missing text", after_blank_columns(std::move(na)));
  }
  {
    // Code 1 gives a label that grows from 2 to 8 bytes. Code 2 points to a missing level and the
    // third code is itself missing, so both write the replacement text.
    TextCells levels;
    levels.push("<<");
    levels.push_missing();
    Column na = Column::factor(codes, ROWS, std::move(levels));
    na.missing_text = long_na;
    cases.emplace_back("factor missing text", after_blank_columns(std::move(na)));
  }
  for (const auto& [name, columns] : cases) {
    ByteBuffer out;
    // Repeats the largest row number for all three rows, so each one has seven digits in both its
    // row and its cell references.
    for (uint64_t r = 0; r < ROWS; ++r) write_row(out, r, LAST_ROW, columns);
    // An estimate above the real size passes; only one below it fails.
    EXPECT_GE(rows_text_bound(columns, ROWS), out.size()) << name;
  }
}

}  // namespace
}  // namespace tabweave
