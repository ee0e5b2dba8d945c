/*
 * Checks the text, kind, message and code of errors made from a library result, and that other
 * errors have no code. Static assertions tie the project's constants to the C header, so a
 * mismatch stops the build.
 */
#include "worm/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "worm_library.h"

namespace ornika {
namespace {

TEST(WormErrorTest, TextIsMessageAndSignedCode) {
  // An empty message still keeps the space before the parenthesis, and INT32_MIN shows that the
  // full signed range is printed.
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
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(err.Kind(), ErrorKind::TSELibrary);
    EXPECT_EQ(err.Message(), c.msg);
    EXPECT_EQ(err.LibraryCode(), c.code);
  }
}

TEST(WormErrorTest, OtherErrorsCarryNoCode) {
  for (const Error& err : {NewError("plain"), NewInvalidTokenError(), NewTSEIsNotLockedError()}) {
    SCOPED_TRACE(err.Text());
    // Absent is not the same as zero: the table above has a library error whose code is 0.
    EXPECT_EQ(err.LibraryCode(), std::nullopt);
    EXPECT_EQ(err.Text(), err.Message());
    EXPECT_NE(err.Kind(), ErrorKind::TSELibrary);
  }
}

// The code constants are the library's codes.
static_assert(WormErrorNoError == static_cast<std::int32_t>(WORM_ERROR_NOERROR));
static_assert(WormErrorInvalidParameter == static_cast<std::int32_t>(WORM_ERROR_INVALID_PARAMETER));
static_assert(WormErrorIO == static_cast<std::int32_t>(WORM_ERROR_IO));

}  // namespace
}  // namespace ornika
