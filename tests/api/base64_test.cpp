/*
 * Checks the base64 encoder and decoder against fixed tables and then against each other. The
 * tables settle what the decoder tolerates, such as line breaks at any place, and the exact text
 * and position of its refusals. The round trip covers lengths and byte values the tables leave
 * out.
 */
#include "api/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ornika {
namespace {

// A literal passed here ends at its first zero byte, so data with zeros is written as Bytes{...}
// instead.
Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64Encode, StandardAlphabetWithPadding) {
  struct Case {
    Bytes in;
    std::string out;
  };
  // FB FF BF splits into the six-bit values 62, 63, 62, 63, which gives "+/+/".
  const std::vector<Case> cases = {
      {B(""), ""},
      {B("f"), "Zg=="},
      {B("fo"), "Zm8="},
      {B("foo"), "Zm9v"},
      {B("foob"), "Zm9vYg=="},
      {B("fooba"), "Zm9vYmE="},
      {B("foobar"), "Zm9vYmFy"},
      {Bytes{0xFB, 0xFF, 0xBF}, "+/+/"},  // the two characters beyond letters and digits
      {Bytes{0x00, 0x00}, "AAA="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Base64Encode(c.in), c.out);
  }
}

TEST(Base64Decode, AcceptsPaddedStandardTextAndSkipsLineBreaks) {
  struct Case {
    std::string in;
    Bytes out;
  };
  // In "Zh==" the h is 33, binary 100001. Only its upper two bits belong to the byte, so the
  // result is the same as with g, which is 32.
  const std::vector<Case> cases = {
      {"", {}},
      {"Zg==", B("f")},
      {"Zm8=", B("fo")},
      {"Zm9v", B("foo")},
      {"Zm9vYmFy", B("foobar")},
      {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
      {"Zm9v\r\nYmFy", B("foobar")},
      {"\nZ\rm\n9\r\nv\n", B("foo")},  // anywhere, also inside a group
      {"Zm8\n=", B("fo")},
      {"Zg=\r\n=\r\n", B("f")},
      {"\r\n", {}},
      {"Zh==", B("f")},  // unused bits are not checked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto decoded = Base64Decode(c.in);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
    EXPECT_EQ(*decoded, c.out);
  }
}

TEST(Base64Decode, RefusesEverythingElseWithItsPosition) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Positions count from 0 and include skipped line breaks, so the stray "=" in "Zg==\n=" is at 5.
  // Data that ends too early is reported at the input's length. The case with a zero byte passes
  // its length, as the literal would otherwise stop there.
  const std::vector<Case> cases = {
      {"Zg", "base64 data ends inside a group of four characters at input byte 2"},
      {"Zm9vYg", "base64 data ends inside a group of four characters at input byte 6"},
      {"Zg=", "base64 data ends inside a group of four characters at input byte 3"},
      {"Z", "base64 data ends inside a group of four characters at input byte 1"},
      {"Zg==Zg==", "illegal base64 padding at input byte 4"},  // data after the padding
      {"Zg==\n=", "illegal base64 padding at input byte 5"},
      {"Z===", "illegal base64 padding at input byte 1"},
      {"====", "illegal base64 padding at input byte 0"},
      {"Zg=A", "illegal base64 padding at input byte 3"},
      {"Zm9v YmFy", "illegal base64 character 0x20 at input byte 4"},  // blanks are not skipped
      {"Zm9v\tYmFy", "illegal base64 character 0x09 at input byte 4"},
      {"Zm9-", "illegal base64 character 0x2d at input byte 3"},  // URL alphabet
      {"Zm9_", "illegal base64 character 0x5f at input byte 3"},
      {std::string("Zm\0v", 4), "illegal base64 character 0x00 at input byte 2"},
      {"Zm\xc3\xa4v", "illegal base64 character 0xc3 at input byte 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto decoded = Base64Decode(c.in);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().Text(), c.error);
  }
}

TEST(Base64, EveryByteValueAndLengthSurvivesTheRoundTrip) {
  Bytes all;
  // An int counter, because a std::uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Lengths 0 to 256 pass through all three padding forms many times, and the last one holds each
  // byte value once.
  for (std::size_t length = 0; length <= all.size(); length += 1) {
    const Bytes data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
    const auto decoded = Base64Decode(Base64Encode(data));
    ASSERT_TRUE(decoded.has_value()) << length;
    ASSERT_EQ(*decoded, data) << length;
  }
}

}  // namespace
}  // namespace ornika
