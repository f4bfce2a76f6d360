#include "xml/utf8_validation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace tabweave {
namespace {

// RFC 3629 by code points: decode each sequence by its lead byte's length,
// then reject what the decoded value rules out (overlong forms, surrogates,
// values above U+10FFFF).
bool reference_is_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t length;
    uint32_t cp;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    if (i + length > s.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool check(const std::string& s) { return is_utf8(s.data(), s.size()); }

struct Sequence {
  const char* bytes;
  bool valid;
};

// The edges of every sequence length, and every way a sequence goes wrong.
const Sequence SEQUENCES[] = {
    {"\xC2\x80", true},         {"\xC3\xA9", true},         {"\xDF\xBF", true},
    {"\xE0\xA0\x80", true},     {"\xE2\x82\xAC", true},     {"\xED\x9F\xBF", true},
    {"\xEE\x80\x80", true},     {"\xEF\xBF\xBF", true},     {"\xF0\x90\x80\x80", true},
    {"\xF0\x9D\x84\x9E", true}, {"\xF4\x8F\xBF\xBF", true}, {"\x80", false},
    {"\xBF", false},            {"\xC0\x80", false},        {"\xC1\xBF", false},
    {"\xE0\x80\x80", false},    {"\xE0\x9F\xBF", false},    {"\xED\xA0\x80", false},
    {"\xED\xBF\xBF", false},    {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x90\x80\x80", false},
    {"\xF5\x80\x80\x80", false}, {"\xFF", false},           {"\xC3", false},
    {"\xE2\x82", false},        {"\xF0\x9D\x84", false},    {"\xC3\x41", false},
    {"\xE2\x41\xAC", false},    {"\xF0\x9D\x41\x9E", false},
};

TEST(Utf8Validation, EachSequenceAtEveryPlaceInAsciiText) {
  // Up to 17 ASCII bytes on either side puts the sequence in every lane of
  // the whole-word reads and in the last, overlapping word, of texts both
  // shorter and longer than a word.
  for (const Sequence& sequence : SEQUENCES) {
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after = 0; after <= 17; ++after) {
        const std::string text =
            std::string(before, 'a') + sequence.bytes + std::string(after, 'z');
        EXPECT_EQ(check(text), sequence.valid)
            << "sequence " << testing::PrintToString(sequence.bytes) << " after " << before
            << " and before " << after << " ASCII bytes";
        // Every sequence has a byte above 0x7F.
        EXPECT_FALSE(is_ascii(text.data(), text.size())) << testing::PrintToString(text);
      }
    }
  }
}

TEST(Utf8Validation, AsciiTextOfEveryLengthIsAsciiAndUtf8) {
  EXPECT_TRUE(is_utf8(nullptr, 0));
  std::string text;
  for (size_t n = 0; n <= 40; ++n) {
    EXPECT_TRUE(check(text)) << n;
    EXPECT_TRUE(is_ascii(text.data(), text.size())) << n;
    text.push_back(static_cast<char>(' ' + n % 90));
  }
  // Only the counted bytes are read: a high byte just past them is not.
  const std::string longer = "abcdefghijklmno\xFF";
  for (size_t n = 0; n < 16; ++n) {
    EXPECT_TRUE(is_utf8(longer.data(), n)) << n;
    EXPECT_TRUE(is_ascii(longer.data(), n)) << n;
  }
}

TEST(Utf8Validation, AgreesWithDecodingByCodePoints) {
  // Mostly ASCII with some bytes of every class, as mixed text and broken
  // text look.
  const unsigned char alphabet[] = {'a',  ' ',  '~',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                    0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                    0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(20261218);
  size_t valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, 'x');
    for (char& c : text) {
      if (random() % 3 == 0) c = static_cast<char>(alphabet[random() % sizeof alphabet]);
    }
    const bool want = reference_is_utf8(text);
    valid += want ? 1 : 0;
    ASSERT_EQ(check(text), want) << testing::PrintToString(text);
  }
  // Both answers were asked for often.
  EXPECT_GT(valid, 2000u);
  EXPECT_LT(valid, 18000u);
}

}  // namespace
}  // namespace tabweave
