#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ornika {
namespace {

TEST(Utf8Test, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string text;
    std::optional<char32_t> codePoint;  // none: not well-formed
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {std::string(1, '\0'), U'\0', 1},
      {"\x7f", 0x7F, 1},
      {"\xc2\x80", 0x80, 2},        // least two-byte
      {"\xc3\xa4x", 0xE4, 2},       // ä, followed by more text
      {"\xe2\x80\xa8", 0x2028, 3},  // line separator
      {"\xef\xbf\xbf", 0xFFFF, 3},
      {"\xf0\x90\x80\x80", 0x10000, 4},           // least four-byte
      {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},          // greatest code point
      {"\x80", std::nullopt, 0},                  // continuation byte first
      {"\xc0\xaf", std::nullopt, 0},              // overlong '/'
      {"\xe0\x9f\xbf", std::nullopt, 0},          // overlong three-byte
      {"\xf0\x8f\xbf\xbf", std::nullopt, 0},      // overlong four-byte
      {"\xed\xa0\x80", std::nullopt, 0},          // surrogate U+D800
      {"\xed\xbf\xbf", std::nullopt, 0},          // surrogate U+DFFF
      {"\xf4\x90\x80\x80", std::nullopt, 0},      // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", std::nullopt, 0},  // five-byte form
      {"\xff", std::nullopt, 0},
      {"\xe2\x80", std::nullopt, 0},  // cut short
      {"\xc3"
       "A",
       std::nullopt, 0},  // second byte no continuation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const auto character = DecodeUtf8(c.text, 0);
    ASSERT_EQ(character.has_value(), c.codePoint.has_value());
    if (!character) continue;
    EXPECT_EQ(character->codePoint, *c.codePoint);
    EXPECT_EQ(character->length, c.length);
  }
}

TEST(Utf8Test, ReadsFromTheGivenPositionAndNotPastTheEnd) {
  const std::string text = "a\xc3\xa4\xe2\x82";
  EXPECT_EQ(DecodeUtf8(text, 1)->codePoint, 0xE4U);
  EXPECT_FALSE(DecodeUtf8(text, 3));  // the last two bytes start a three-byte sequence
  EXPECT_FALSE(DecodeUtf8(std::string_view(text).substr(0, 2), 1));
}

}  // namespace
}  // namespace ornika
