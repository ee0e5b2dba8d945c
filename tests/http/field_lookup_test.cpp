#include "http/field_lookup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ornika {
namespace {

namespace http = boost::beast::http;

// The walk must give Beast's own answers, whatever the letter case, the repeats and the fields
// around the one looked up.
TEST(FieldLookupTest, GivesBeastsAnswersForEveryArrangement) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<std::string, Fields>> cases = {
      {"none", {}},
      {"only others", {{"Host", "h"}, {"Accept", "*/*"}, {"X-Own", "1"}}},
      {"one", {{"Host", "h"}, {"Authorization", "Basic b3JuaWth"}, {"Accept", "*/*"}}},
      {"other letter case", {{"AUTHORIZATION", "upper"}, {"host", "h"}}},
      {"repeated", {{"authorization", "first"}, {"Host", "h"}, {"Authorization", "second"}, {"HOST", "h2"}}},
      {"empty value", {{"Authorization", ""}, {"Authorization", "later"}}},
      {"unknown names around", {{"X-Authorization", "no"}, {"Authorizations", "no"}, {"Authorization", "yes"}}},
  };
  for (const auto& [name, given] : cases) {
    SCOPED_TRACE(name);
    http::fields fields;
    for (const auto& [field, value] : given) fields.insert(field, value);
    for (const auto looked : {http::field::authorization, http::field::host, http::field::transfer_encoding}) {
      SCOPED_TRACE(std::string(http::to_string(looked)));
      EXPECT_EQ(FirstFieldValue(fields, looked), fields[looked]);
      EXPECT_EQ(FieldCount(fields, looked), fields.count(looked));
      std::vector<std::string> walked;
      ForEachFieldValue(fields, looked, [&](std::string_view v) { walked.emplace_back(v); });
      std::vector<std::string> beasts;
      const auto [first, last] = fields.equal_range(looked);
      for (auto it = first; it != last; ++it) beasts.emplace_back(it->value());
      EXPECT_EQ(walked, beasts);
    }
  }
}

}  // namespace
}  // namespace ornika
