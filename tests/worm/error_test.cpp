#include "worm/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "worm_library.h"

namespace ornika {
namespace {

TEST(WormErrorTest, TextIsMessageAndSignedCode) {
  const struct {
    std::string msg;
    std::int32_t code;
    std::string want;
  } cases[] = {
      {"Worm info read failed", 3, "Worm info read failed (error: 3)"},
      {"Write worm store failed", 1, "Write worm store failed (error: 1)"},
      {"Send command with length failed", -2, "Send command with length failed (error: -2)"},
      {"", 5, " (error: 5)"},
      {"x", INT32_MIN, "x (error: -2147483648)"},
      {"x", 0, "x (error: 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const Error err = NewWormError(c.msg, c.code);
    EXPECT_EQ(err->Error(), c.want);
    const auto worm = ErrorAs<WormError>(err);
    ASSERT_NE(worm, nullptr);
    EXPECT_EQ(worm->GetErrorCode(), c.code);
    EXPECT_EQ(WormErrorCode(err), c.code);
  }
}

TEST(WormErrorTest, OtherErrorsCarryNoCode) {
  EXPECT_EQ(WormErrorCode(NewError("plain")), std::nullopt);
  EXPECT_EQ(WormErrorCode(nullptr), std::nullopt);
  EXPECT_EQ(ErrorAs<WormError>(ErrorInvalidToken), nullptr);
}

// The code constants are the library's codes.
static_assert(WormErrorNoError == static_cast<std::int32_t>(WORM_ERROR_NOERROR));
static_assert(WormErrorInvalidParameter == static_cast<std::int32_t>(WORM_ERROR_INVALID_PARAMETER));
static_assert(WormErrorIO == static_cast<std::int32_t>(WORM_ERROR_IO));

}  // namespace
}  // namespace ornika
