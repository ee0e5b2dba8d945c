/*
 * Checks that the constant-time comparison agrees with a plain one, for texts of different length
 * and for a difference in the first or last character. Timing is not measured.
 */
#include "api/basic_credentials.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace ornika {
namespace {

TEST(ConstantTimeEqualsTest, SameResultAsPlainComparison) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},  {"123456", "123456"}, {"123456", "123457"}, {"12345", "123456"}, {"1234567", "123456"},
      {"", "1"}, {"023456", "123456"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    EXPECT_EQ(ConstantTimeEquals(a, b), std::string_view(a) == std::string_view(b));
  }
}

}  // namespace
}  // namespace ornika
