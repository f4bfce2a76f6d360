#include "xml/text_escape.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tabweave {
namespace {

std::string escaped(std::string_view text) {
  ByteBuffer out;
  escape_text_into(out, text);
  return std::string(out.view());
}

// Byte-by-byte translation, the plain reading of the escaping rules.
std::string escape_by_byte(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    // U+FFFE and U+FFFF are not XML characters: dropped whole.
    if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
         static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      i += 2;
      continue;
    }
    switch (b) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': case '\n': case '\r': out += static_cast<char>(b); break;
      default:
        if (b >= 0x20) out += static_cast<char>(b);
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
      {"x\ty\r\nz", "x\ty\r\nz"},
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
  std::string alphabet("abc \t\r\n&<>\"'\x01\x1f\x7f\xc3\xa9");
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
  const std::string specials[] = {"&", "<", "\"", "\x01", "\t", "\xef\xbf\xbe",
                                  "\xef\xbf\xbf", "\xef\xbb\xbf", "\xef"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int pieces = static_cast<int>(rng() % 4);
    for (int p = 0; p <= pieces; ++p) {
      const size_t run = rng() % 41;
      for (size_t i = 0; i < run; ++i) text.push_back(static_cast<char>('a' + rng() % 26));
      if (p < pieces) text += specials[rng() % (sizeof specials / sizeof specials[0])];
    }
    std::string dst(ESCAPE_MAX_EXPANSION * text.size() + 1, '#');
    const size_t n = escape_text_raw(dst.data(), text);
    ASSERT_EQ(dst.substr(0, n), escape_by_byte(text)) << text;
    ASSERT_EQ(dst[n], '#') << "wrote past its result";
  }
}

TEST(TextEscape, RawFormFitsItsBound) {
  const std::string worst(1000, '"');
  std::string dst(ESCAPE_MAX_EXPANSION * worst.size(), '\0');
  const size_t n = escape_text_raw(dst.data(), worst);
  EXPECT_EQ(n, dst.size());
  EXPECT_EQ(dst, escape_by_byte(worst));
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
