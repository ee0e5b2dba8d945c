/*
 * Pins down two readers of 32-bit decimals by table. They agree on well-formed numbers within the
 * range and part ways on the rest: ParseSessionToken still returns a number, the nearest bound or
 * 0, while ParseQueryInt32 returns nullopt.
 */
#include "api/token_parse.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ornika {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(ParseSessionToken, ReadsSignedDecimalsAndNeverFails) {
  struct Case {
    std::string in;
    std::int32_t out;
  };
  // Zero is the result for "0" and for text that is no number, so a caller cannot tell them apart
  // by the value. Overflow is judged by value, not by length: a long run of zeros before 12 still
  // gives 12.
  const std::vector<Case> cases = {
      {"7", 7},
      {"0", 0},
      {"007", 7},  // leading zeros
      {"+7", 7},
      {"-7", -7},
      {"-0", 0},
      {"+007", 7},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", kMax},  // beyond the range: the nearest bound
      {"-2147483649", kMin},
      {"99999999999999999999999999", kMax},
      {"-99999999999999999999999999", kMin},
      {"00000000000000000000000000012", 12},
      // Not a number at all: 0.
      {"", 0},
      {"lock", 0},
      {"+", 0},
      {"-", 0},
      {"12abc", 0},
      {"1 ", 0},
      {" 1", 0},
      {"1.0", 0},
      {"0x10", 0},
      {"++1", 0},
      {"1e3", 0},
      {"\xd9\xa3", 0},  // a digit of another script
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseSessionToken(c.in), c.out);
  }
}

TEST(ParseQueryInt32, AcceptsOnlySigned32BitDecimals) {
  struct Case {
    std::string in;
    std::optional<std::int32_t> out;
  };
  // One past a bound is refused, not clamped: 2147483648 gives nullopt here but 2147483647 above.
  // 4294967296 is 2^32 and would pass as 0 if it were merely cut to 32 bits.
  const std::vector<Case> cases = {
      {"0", 0},
      {"512", 512},
      {"0010", 10},
      {"+3", 3},
      {"-3", -3},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"4294967296", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"1_000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseQueryInt32(c.in), c.out);
  }
}

}  // namespace
}  // namespace ornika
