/*
 * Compares text from the service's formatters and quoting helpers with the exact text wanted. The
 * strings are formatted while the table is built, so the loop only compares.
 */
#include "common/format.hpp"

#include <gtest/gtest.h>

namespace ornika {
namespace {

TEST(FormatTest, ServiceFormsPrintAsDocumented) {
  struct Case {
    std::string got, want;
  };
  int object = 0;
  // An address differs from run to run, so only its "0x" prefix is checked, after the loop.
  const std::string pointerText = fmt::format("{}", fmt::ptr(&object));
  const Case cases[] = {
      {fmt::format("TSE added, Serial Number: {}, Path: {}", "01ab", "/media/x"),
       "TSE added, Serial Number: 01ab, Path: /media/x"},
      {fmt::format("token: {}", -7), "token: -7"},
      {fmt::format("{}", Quoted("a\"b\\c\n\x01")), "\"a\\\"b\\\\c\\n\\x01\""},
      {fmt::format("{}", NewError("boom")), "boom"},
      {fmt::format("({:q})", NewError("no \"TSE\"")), "(\"no \\\"TSE\\\"\")"},
      {fmt::format("{}", Error(ErrorKind::TSELibrary, "Worm init failed", -2)), "Worm init failed (error: -2)"},
      {fmt::format("for {}", ShortDuration(std::chrono::seconds(30))), "for 30s"},
      {fmt::format("{}", ShortDuration(std::chrono::milliseconds(375))), "375ms"},
      {fmt::format("{}", ShortDuration(std::chrono::milliseconds(1500))), "1.5s"},
      {fmt::format("{}", ShortDuration(std::chrono::seconds(90))), "1m30s"},
      {fmt::format("{}", ShortDuration(std::chrono::seconds(3600))), "1h0m0s"},
      {fmt::format("{}", ShortDuration(std::chrono::nanoseconds(0))), "0s"},
      {QuoteText("caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {QuoteText("\xFF"), "\"\\xff\""},
      {QuoteText("\x7F\xC2\x85\xE2\x80\xA8\xF0\x9F\x98\x80"), "\"\\x7f\\u0085\\u2028\xF0\x9F\x98\x80\""},
      {EscapeText("a\"b\n\xFF"), "a\\\"b\\n\\xff"},
      {EscapeText(""), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(pointerText.rfind("0x", 0), 0U);
}

}  // namespace
}  // namespace ornika
