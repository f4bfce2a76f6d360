/*
 * Checks the steps between cell contents and the column elements of a worksheet: counting display
 * characters, finding the longest cell of a column, turning character counts into a width, and
 * writing widths and hidden flags as XML. Each step is tested by itself, mostly as a table of
 * cases run through one function, so the output of one step is never fed to the next. The XML
 * cases compare the whole output, which makes the order of attributes part of what is checked.
 */
#include "workbook/column_widths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "workbook_test_support.h"

namespace tabweave {
namespace {

// Missing doubles are given as a NaN. In the whole-number case below it adds nothing, because the
// missing text is empty there, and 250000 sets the expected 6.
constexpr double NA_REAL = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

using testing_support::text_column;

// The count is neither bytes nor code points: "Données" has 8 bytes but counts 7, and "東京" has 2
// code points but counts 4.
TEST(ColumnWidths, DisplayCharsCountCharactersAndWideOnesTwice) {
  struct Case {
    const char* text;
    uint32_t cap;
    uint32_t expected;
  };
  const Case cases[] = {
      {"", 60, 0},
      {"hello", 60, 5},
      {"Données", 60, 7},           // two-byte letters count one
      {"→ x", 60, 3},               // arrows (U+2192) are narrow
      {"東京", 60, 4},               // CJK ideographs are wide
      {"한국어", 60, 6},              // Hangul syllables are wide
      {"\xF0\x9F\x98\x80", 60, 2},  // an emoji, beyond the basic plane
      {"abcdefghij", 4, 4},         // counting stops at the cap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_display_chars(c.text, c.cap), c.expected) << c.text;
  }
}

TEST(ColumnWidths, LongestCellOfNumbers) {
  // The sign counts, so -1234 needs 5 characters and beats the larger 99.
  const int32_t ints[] = {5, -1234, MISSING_INT32, 99};
  // The expected 5 is the length of FALSE, which is longer than TRUE.
  const int32_t bools[] = {1, MISSING_INT32, 0};
  const int32_t no_bools[] = {MISSING_INT32};
  const double whole[] = {1, 250000, -3, NA_REAL};
  const double decimals[] = {0.5, 2.25, 10.125};
  const double infinite[] = {1, INF};
  // The first value has 15 characters when written in full but counts as 12; the second needs only
  // 11, so the limit decides the result.
  const double long_decimals[] = {0.1234567890123, -98765.4321};
  const double large[] = {1e300};
  // 1E+16 needs 5 characters and 2.5E-7 needs 6, so the longest is not the value with the larger
  // exponent.
  const double exponent[] = {1e16, 2.5e-7};
  struct Case {
    const char* label;
    Column column;
    const char* missing_text;
    uint32_t expected;
  };
  const Case cases[] = {
      {"integers: widest extreme", Column::integer(ints, 4), "", 5},
      {"integers: missing text wider", Column::integer(ints, 4), "not available", 13},
      {"logical", Column::logical(bools, 3), "", 5},
      {"logical all missing", Column::logical(no_bools, 1), "", 0},
      {"logical all missing with text", Column::logical(no_bools, 1), "NA", 2},
      {"whole doubles", Column::real(whole, 4), "", 6},
      {"doubles with decimals", Column::real(decimals, 3), "", 6},
      {"infinity shows an error", Column::real(infinite, 2), "", 7},
      {"long decimals: General's limit", Column::real(long_decimals, 2), "", 12},
      {"large: exponent with its sign", Column::real(large, 1), "", 6},
      {"exponents as shown", Column::real(exponent, 2), "", 6},
      {"unsupported", Column::unsupported(3), "NA", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(longest_cell_chars(c.column, c.missing_text, MAX_AUTO_CHARS), c.expected)
        << c.label;
  }
}

TEST(ColumnWidths, LongestCellOfText) {
  // Only the third cell is flagged missing. That lets the 13 characters of "missing value" beat
  // the 7 of "Données"; the other empty cell is plain text of length 0.
  const Column text = text_column({"a", "Données", "", "東京", ""}, {false, false, true});
  EXPECT_EQ(longest_cell_chars(text, "", MAX_AUTO_CHARS), 7u);
  EXPECT_EQ(longest_cell_chars(text, "missing value", MAX_AUTO_CHARS), 13u);
  EXPECT_EQ(longest_cell_chars(text, "", 3), 3u);
  const Column complete = text_column({"ab", "abc"});
  EXPECT_EQ(longest_cell_chars(complete, "missing value", MAX_AUTO_CHARS), 3u)
      << "the missing text counts only where a cell is missing";

  TextCells levels;
  levels.push("low");
  levels.push("medium");
  // Codes count from 1, so code 2 picks "medium" with 6 characters. No code is missing here, so
  // the 7 characters of "unknown" must not count; in the second list one is missing and they do.
  const int32_t codes[] = {1, 1, 2};
  const int32_t codes_with_na[] = {1, MISSING_INT32};
  EXPECT_EQ(longest_cell_chars(Column::factor(codes, 3, std::move(levels)), "unknown", 60), 6u);
  TextCells short_levels;
  short_levels.push("lo");
  EXPECT_EQ(
      longest_cell_chars(Column::factor(codes_with_na, 2, std::move(short_levels)), "unknown", 60),
      7u);
}

TEST(ColumnWidths, AutoWidthMakesRoomForHeaderLookAndMargins) {
  struct Case {
    uint32_t header;
    uint32_t content;
    HeaderLook look;
    double expected;
  };
  // Bold adds a tenth to the header and the filter button another 2.5, while the content gets only
  // the margin of 1.5. For content 20 that is 21.5 against 2.2 + 1.5 + 2.5 = 6.2 for the header.
  const Case cases[] = {
      {10, 3, {false, false}, 11.5},   // plain header wins: 10 + margin
      {10, 3, {true, false}, 12.5},    // bold: 11 + margin
      {10, 3, {true, true}, 15},       // and the filter button
      {2, 20, {true, true}, 21.5},     // content wins
      {0, 0, {false, false}, 4},       // never narrower than the minimum
      {200, 0, {false, false}, 60},    // never wider than the cap
      {7, 0, {true, false}, 9.25},     // 7.7 + 1.5 rounded up to a quarter
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(auto_column_width(c.header, c.content, c.look), c.expected)
        << c.header << " " << c.content;
  }
}

TEST(ColumnWidths, ColsElementMergesEqualNeighboursAndSkipsDefaults) {
  struct Case {
    std::vector<double> widths;
    const char* expected;
  };
  // A width of 0 stands for the default: it writes nothing but still ends a run, so the last 8
  // gets an element for column 6 instead of joining columns 1 to 3. Widths above 255 are cut to
  // 255, and without a set width even the outer element is left out.
  const Case cases[] = {
      {{}, ""},
      {{0, 0}, ""},
      {{12.5}, "<cols><col min=\"1\" max=\"1\" width=\"12.5\" customWidth=\"1\"/></cols>"},
      {{8, 8, 8, 20, 0, 8},
       "<cols><col min=\"1\" max=\"3\" width=\"8.0\" customWidth=\"1\"/>"
       "<col min=\"4\" max=\"4\" width=\"20.0\" customWidth=\"1\"/>"
       "<col min=\"6\" max=\"6\" width=\"8.0\" customWidth=\"1\"/></cols>"},
      {{300}, "<cols><col min=\"1\" max=\"1\" width=\"255.0\" customWidth=\"1\"/></cols>"},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    append_cols(out, c.widths);
    EXPECT_EQ(out.view(), c.expected);
  }
}

TEST(ColumnWidths, HiddenColumnsGetTheirOwnColElements) {
  struct Case {
    std::vector<double> widths;
    std::vector<bool> hidden;
    const char* expected;
  };
  // The two lists may differ in length: a column past the end of the widths has the default width,
  // and one past the end of the flags is visible. Neighbours merge only if width and flag both
  // agree, so three widths of 8 split after the hidden first column.
  const Case cases[] = {
      {{}, {false, false}, ""},
      {{}, {false, true}, "<cols><col min=\"2\" max=\"2\" hidden=\"1\"/></cols>"},
      {{8, 8, 8},
       {true, false},
       "<cols><col min=\"1\" max=\"1\" width=\"8.0\" customWidth=\"1\" hidden=\"1\"/>"
       "<col min=\"2\" max=\"3\" width=\"8.0\" customWidth=\"1\"/></cols>"},
      {{0, 0, 5},
       {true, true, false, true},
       "<cols><col min=\"1\" max=\"2\" hidden=\"1\"/>"
       "<col min=\"3\" max=\"3\" width=\"5.0\" customWidth=\"1\"/>"
       "<col min=\"4\" max=\"4\" hidden=\"1\"/></cols>"},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    append_cols(out, c.widths, c.hidden);
    EXPECT_EQ(out.view(), c.expected);
  }
}

}  // namespace
}  // namespace tabweave
