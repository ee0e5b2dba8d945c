#include "http/request_target.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ornika {
namespace {

struct TargetCase {
  std::string target;
  std::optional<std::string> path;  // nullopt: refused
  std::string rawQuery;
};

// Plain paths take a shorter way than escaped ones, queries and absolute URLs: every form must
// still give the same decoded path and encoded query.
TEST(RequestTargetTest, GivesTheDecodedPathAndTheEncodedQuery) {
  const TargetCase cases[] = {
      {"/ornika/api/v1/tses", "/ornika/api/v1/tses", ""},
      {"/", "/", ""},
      {"//a//b/", "//a//b/", ""},
      {"/a-b.c_d~e/!$&'()*+,;=:@", "/a-b.c_d~e/!$&'()*+,;=:@", ""},
      {"/a%20b/%2Fc", "/a b//c", ""},
      {"/tses?x=1&y=%41", "/tses", "x=1&y=%41"},
      {"/tses?", "/tses", ""},
      {"https://host:8443/ornika/api/v1/tses?q", "/ornika/api/v1/tses", "q"},
      {"https://host", "/", ""},
      {"*", "*", ""},
      {"", std::nullopt, ""},
      {"/a b", std::nullopt, ""},
      {"/a\"b", std::nullopt, ""},
      {"/a#frag", std::nullopt, ""},
      {"/a\xc3\xa9", std::nullopt, ""},
      {std::string("/a\0b", 4), std::nullopt, ""},
      {"/bad%zz", std::nullopt, ""},
      {"tses", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Request r;
    r.rawQuery = "left over";
    const bool accepted = SetRequestTarget(r, c.target);
    ASSERT_EQ(accepted, c.path.has_value()) << c.target;
    if (!accepted) continue;
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.path, *c.path) << c.target;
    EXPECT_EQ(r.rawQuery, c.rawQuery) << c.target;
  }
}

}  // namespace
}  // namespace ornika
