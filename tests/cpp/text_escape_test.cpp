#include "xml/text_escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#include "workbook_test_support.h"

namespace tabweave {
namespace {

std::string escaped(std::string_view text) {
  ByteBuffer out;
  escape_text_into(out, text);
  return std::string(out.view());
}

// The plain readings of the rules: the text a reader can get back, whether
// "_xHHHH_" starts at an index, and the escaping one byte at a time.
const auto& kept_text = testing_support::reference_kept;
const auto& code_escape_at = testing_support::is_code_escape_at;
const auto& escape_by_byte = testing_support::reference_escape;

// What a spreadsheet reader makes of escaped text: XML's references
// resolved, then every "_xHHHH_", left to right, taken as U+HHHH (only
// ASCII codes are expected back here; others are marked).
std::string read_back(std::string_view escaped_text) {
  std::string xml;
  for (size_t i = 0; i < escaped_text.size();) {
    bool replaced = false;
    for (const auto& [ref, ch] : {std::pair<std::string_view, char>{"&amp;", '&'},
                                  {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'},
                                  {"&apos;", '\''}, {"&#13;", '\r'}}) {
      if (escaped_text.substr(i, ref.size()) == ref) {
        xml += ch;
        i += ref.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) xml += escaped_text[i++];
  }
  std::string out;
  for (size_t i = 0; i < xml.size();) {
    if (code_escape_at(xml, i)) {
      const unsigned long code = std::stoul(xml.substr(i + 2, 4), nullptr, 16);
      out += code < 0x80 ? std::string(1, static_cast<char>(code)) : "<non-ASCII code>";
      i += 7;
    } else {
      out += xml[i++];
    }
  }
  return out;
}

TEST(TextEscape, Cases) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a<b & c>\"d'", "a&lt;b &amp; c&gt;&quot;d&apos;"},
      {"<&>", "&lt;&amp;&gt;"},
      {"&", "&amp;"},
      {"&&", "&amp;&amp;"},
      {"\"'", "&quot;&apos;"},
      // Tab and line feed stay; a carriage return becomes a reference.
      {"x\ty\r\nz", "x\ty&#13;\nz"},
      {"\r", "&#13;"},
      {"\r\r", "&#13;&#13;"},
      {"\x01\x02\x1f", ""},
      {std::string("a\0b", 3), "ab"},
      {"\x08\x0b\x0c\x0e", ""},
      {"\x7f", "\x7f"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\xe2\x82\xac", "\xe2\x82\xac"},
      {"caf\xc3\xa9 & \xe2\x82\xac<", "caf\xc3\xa9 &amp; \xe2\x82\xac&lt;"},
      {" \x01", " "},
      {"a\x01" "b<c\x02", "ab&lt;c"},
      {"]]>", "]]&gt;"},
      // U+FFFE and U+FFFF are valid UTF-8 but not XML characters.
      {"\xef\xbf\xbe", ""},
      {"a\xef\xbf\xbf" "b", "ab"},
      {"<\xef\xbf\xbe&\xef\xbf\xbf>", "&lt;&amp;&gt;"},
      {"\xef\xbf\xbd\xef\xbb\xbf\xef\xbf", "\xef\xbf\xbd\xef\xbb\xbf\xef\xbf"},
      // "_xHHHH_" (hex digits of either case) keeps its meaning as text.
      {"_x0041_", "_x005F_x0041_"},
      {"x_x000D_y", "x_x005F_x000D_y"},
      {"_xD83D_", "_x005F_xD83D_"},
      {"_x00aF_", "_x005F_x00aF_"},
      {"_x005F_", "_x005F_x005F_"},
      {"__x0041_", "__x005F_x0041_"},
      {"_x0041_x0042_", "_x005F_x0041_x005F_x0042_"},
      {"_x0041__x0042_", "_x005F_x0041__x005F_x0042_"},
      {"_x0041_&", "_x005F_x0041_&amp;"},
      // Removed bytes leave no gap a reader could see.
      {"_x00\x01" "41_", "_x005F_x0041_"},
      {"_\x1f" "x0041_", "_x005F_x0041_"},
      {"_x00\xef\xbf\xbe" "41\xef\xbf\xbf_", "_x005F_x0041_"},
      // Not the pattern: copied.
      {"_X0041_", "_X0041_"},
      {"_x004_", "_x004_"},
      {"_x00411_", "_x00411_"},
      {"_x004G_", "_x004G_"},
      {"_x0041", "_x0041"},
      {"_x00\t41_", "_x00\t41_"},
      {"_x00\r41_", "_x00&#13;41_"},
      {"a_b_c_", "a_b_c_"},
      {"_", "_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.input), c.output) << testing::PrintToString(c.input);
    EXPECT_EQ(escape_by_byte(c.input), c.output) << testing::PrintToString(c.input);
  }
}

TEST(TextEscape, EveryByteValue) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(escaped(one), escape_by_byte(one)) << b;
    const std::string framed = "x" + one + "y";
    EXPECT_EQ(escaped(framed), escape_by_byte(framed)) << b;
  }
}

TEST(TextEscape, AppendsAfterExistingContent) {
  ByteBuffer out;
  out.append(std::string_view("<t>"));
  escape_text_into(out, "a&b");
  escape_text_into(out, "");
  escape_text_into(out, "<");
  EXPECT_EQ(out.view(), "<t>a&amp;b&lt;");
}

TEST(TextEscape, RandomTextsShortAndLongMatchByteTranslation) {
  std::mt19937_64 rng(20240607);
  std::string alphabet("abc \t\r\n&<>\"'\x01\x1f\x7f\xc3\xa9_x0F");
  alphabet.push_back('\0');
  for (size_t length : {size_t{1}, size_t{7}, size_t{64}, size_t{4095}, size_t{4096},
                        size_t{4097}, size_t{50000}}) {
    for (int round = 0; round < 20; ++round) {
      std::string text(length, ' ');
      for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
      ByteBuffer out;
      out.append(std::string_view("head"));
      escape_text_into(out, text);
      ASSERT_EQ(out.view(), "head" + escape_by_byte(text)) << length;
    }
  }
}

// Plain runs of every length from 0 to 40 between the bytes that need
// attention (the run copies and the four-byte scan switch on the length),
// with the noncharacters and a lone 0xEF among them.
TEST(TextEscape, SparseSpecialsAtEveryRunLength) {
  std::mt19937_64 rng(20261217);
  const std::string specials[] = {"&", "<", "\"", "\x01", "\t", "\r", "\xef\xbf\xbe",
                                  "\xef\xbf\xbf", "\xef\xbb\xbf", "\xef", "_", "_x",
                                  "_x0041_", "_x12", "_xbeef_"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 4);
    for (int p = 0; p <= pieces; ++p) {
      const size_t run = rng() % 41;
      for (size_t i = 0; i < run; ++i) text.push_back(static_cast<char>('a' + rng() % 26));
      if (p < pieces) text += specials[rng() % (sizeof specials / sizeof specials[0])];
    }
    // The room the bound asks for, and a guard after it: copies in whole
    // blocks may use the room past the result, never more.
    const size_t room = ESCAPE_MAX_EXPANSION * text.size();
    std::string dst(room + 16, '#');
    const size_t n = escape_text_raw(dst.data(), text);
    ASSERT_EQ(dst.substr(0, n), escape_by_byte(text)) << text;
    ASSERT_EQ(dst.substr(room), std::string(16, '#')) << "wrote past its room";
  }
}

TEST(TextEscape, RawFormFitsItsBound) {
  const std::string worst(1000, '"');
  std::string dst(ESCAPE_MAX_EXPANSION * worst.size(), '\0');
  const size_t n = escape_text_raw(dst.data(), worst);
  EXPECT_EQ(n, dst.size());
  EXPECT_EQ(dst, escape_by_byte(worst));
}

TEST(TextEscape, UnderscoresFitTheBound) {
  // Overlapping codes: every sixth byte an escaped underscore.
  std::string codes = "_";
  while (codes.size() < 6000) codes += "x0000_";
  std::string dst(ESCAPE_MAX_EXPANSION * codes.size(), '#');
  const size_t n = escape_text_raw(dst.data(), codes);
  EXPECT_EQ(dst.substr(0, n), escape_by_byte(codes));
  EXPECT_EQ(read_back(dst.substr(0, n)), codes);
}

// Readers get back the text less its removed bytes: carriage returns and
// "_xHHHH_" included, whatever surrounds them.
TEST(TextEscape, ReadersGetTheTextBack) {
  std::mt19937_64 rng(20261218);
  const std::string pieces[] = {"_", "x", "X", "0", "4", "1", "D", "f", "g", "\r", "\n",
                                "\x01", "&", "\xef\xbf\xbe", "_x0041_", "_x00"};
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t count = rng() % 24;
    for (size_t p = 0; p < count; ++p) text += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    ASSERT_EQ(read_back(escaped(text)), kept_text(text)) << testing::PrintToString(text);
    ASSERT_EQ(escaped(text), escape_by_byte(text)) << testing::PrintToString(text);
  }
}

TEST(TextEscape, NeedsSpacePreserve) {
  struct Case {
    std::string text;
    bool preserve;
  };
  const Case cases[] = {
      {" a", true},   {"a ", true},   {" ", true},      {"  ", true},
      {" a ", true},  {"", false},    {"a b", false},   {"\ta", false},
      {"a\n", false}, {"a\t", false}, {"\ra", false},   {"ab", false},
      {" \x01", true}, {"\x01 ", true}, {"\x01" "a", false}, {"\xc2\xa0" "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_space_preserve(c.text), c.preserve) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace tabweave
