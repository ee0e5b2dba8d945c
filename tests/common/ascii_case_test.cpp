#include "common/ascii_case.hpp"

#include <gtest/gtest.h>

namespace ornika {
namespace {

TEST(AsciiCaseTest, OnlyAsciiLettersAreFolded) {
  struct Case {
    std::string_view text;
    std::string_view lower;
    std::string_view upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"AbC09xyZ", "abc09xyz", "ABC09XYZ"},
      {"@[`{", "@[`{", "@[`{"},                                      // the neighbours of A-Z and a-z
      {"\xc3\x84\xc3\xa4", "\xc3\x84\xc3\xa4", "\xc3\x84\xc3\xa4"},  // UTF-8 letters stay as they are
      {std::string_view("A\0b", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AsciiLowerCase(c.text), c.lower);
    EXPECT_EQ(AsciiUpperCase(c.text), c.upper);
  }
}

TEST(AsciiCaseTest, EqualIgnoringCaseFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"apiToken", "APITOKEN", true},
      {"100-Continue", "100-continue", true},
      {"data", "dat", false},
      {"data", "datA ", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä in UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(EqualIgnoringCase(c.a, c.b), c.equal);
    EXPECT_EQ(EqualIgnoringCase(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace ornika
