/*
 * Checks the exact XML text for a sheet's filter, both the element with its cell range and the
 * hidden workbook name that repeats the range with the sheet's name in front.
 */
#include "workbook/auto_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace tabweave {
namespace {

TEST(AutoFilter, ElementCoversTheGivenBlockFromA1) {
  struct Case {
    FilterRange range;
    const char* expected;
  };
  // The first number is the last column counted from zero, the second the last row counted from
  // one: 10 gives K, and 16383 gives XFD, the last column a sheet can have.
  const Case cases[] = {
      {{0, 1}, "<autoFilter ref=\"A1:A1\"/>"},
      {{10, 1000001}, "<autoFilter ref=\"A1:K1000001\"/>"},
      {{16383, 1048576}, "<autoFilter ref=\"A1:XFD1048576\"/>"},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    append_auto_filter(out, c.range);
    EXPECT_EQ(out.view(), c.expected);
  }
}

TEST(AutoFilter, DefinedNameQuotesAndEscapesTheSheetName) {
  struct Case {
    uint32_t sheet;
    const char* name;
    FilterRange range;
    const char* expected;
  };
  // Here the references are absolute, and column 27 goes past Z: 26 is AA, so 27 is AB.
  const Case cases[] = {
      {0, "Sheet1", {2, 11},
       "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"0\" hidden=\"1\">"
       "&apos;Sheet1&apos;!$A$1:$C$11</definedName>"},
      // An apostrophe inside the name is doubled, then each is escaped.
      {3, "Bob's <&> data", {27, 2},
       "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"3\" hidden=\"1\">"
       "&apos;Bob&apos;&apos;s &lt;&amp;&gt; data&apos;!$A$1:$AB$2</definedName>"},
      {1, "Données", {0, 1},
       "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"1\" hidden=\"1\">"
       "&apos;Données&apos;!$A$1:$A$1</definedName>"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, because the call appends and the whole text is compared.
    ByteBuffer out;
    append_filter_database_name(out, c.sheet, c.name, c.range);
    EXPECT_EQ(out.view(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tabweave
