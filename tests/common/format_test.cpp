#include "common/format.hpp"

#include <gtest/gtest.h>

namespace ornika {
namespace {

TEST(FormatTest, PlaceholdersPrintAsDocumented) {
  struct Case {
    std::string got, want;
  };
  int object = 0;
  const std::string pointerText = Sprintf("%p", &object);
  const Case cases[] = {
      {Sprintf("TSE added, Serial Number: %s, Path: %s", "01ab", "/media/x"),
       "TSE added, Serial Number: 01ab, Path: /media/x"},
      {Sprintf("token: %d", -7), "token: -7"},
      {Sprintf("%q", "a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\""},
      {Sprintf("%v", NewError("boom")), "boom"},
      {Sprintf("for %s", std::chrono::seconds(30)), "for 30s"},
      {Sprintf("%s", std::chrono::milliseconds(375)), "375ms"},
      {Sprintf("%s", std::chrono::milliseconds(1500)), "1.5s"},
      {Sprintf("%s", std::chrono::seconds(90)), "1m30s"},
      {Sprintf("%s", std::chrono::seconds(3600)), "1h0m0s"},
      {Sprintf("%s", std::chrono::nanoseconds(0)), "0s"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%s and %s", "one"), "one and %!s(MISSING)"},
      {Sprint("Worm init failed, error: ", 3), "Worm init failed, error: 3"},
      {Sprint(1, 2, "x", 3), "1 2x3"},
      {QuoteText("caf\xC3\xA9"), "\"caf\xC3\xA9\""},
      {QuoteText("\xFF"), "\"\\xff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
  EXPECT_EQ(pointerText.rfind("0x", 0), 0U);
}

}  // namespace
}  // namespace ornika
