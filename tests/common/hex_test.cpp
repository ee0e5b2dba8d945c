/*
 * Checks that LowerHex writes bytes as lower-case hexadecimal digits, leading zeros included, so
 * 0x0a gives "0a".
 */
#include "common/hex.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ornika {
namespace {

TEST(HexTest, TwoLowerCaseDigitsPerByteInOrder) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "00"},
      {{0x0a, 0x1b, 0xff}, "0a1bff"},
      {{0xde, 0xad, 0xbe, 0xef, 0x09}, "deadbeef09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LowerHex(c.bytes), c.text);
    // LowerHex also takes a single byte; one-byte cases must give the same text both ways.
    if (c.bytes.size() == 1) {
      EXPECT_EQ(LowerHex(c.bytes[0]), c.text);
    }
  }
  EXPECT_EQ(LowerHex(std::uint8_t{0xa0}), "a0");
}

}  // namespace
}  // namespace ornika
