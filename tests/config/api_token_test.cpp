#include "config/api_token.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "common/panic.hpp"

namespace ornika {
namespace {

// A byte source that hands out the given bytes in order, then zeros.
RandomByteSource Script(std::deque<std::uint8_t> bytes) {
  auto queue = std::make_shared<std::deque<std::uint8_t>>(std::move(bytes));
  return [queue](std::span<std::uint8_t> buffer) -> Result<void> {
    for (auto& b : buffer) {
      b = queue->empty() ? 0 : queue->front();
      if (!queue->empty()) queue->pop_front();
    }
    return {};
  };
}

TEST(APITokenTest, DigitsComeFromBytesBelow250Only) {
  // Bytes of 250 to 255 would make 0 to 5 more likely than 6 to 9: they are skipped.
  std::deque<std::uint8_t> bytes = {250, 255, 9, 249, 251, 10, 0, 123, 252, 253, 254, 56};
  EXPECT_EQ(GenerateAPIToken(Script(bytes)), "990036");
}

TEST(APITokenTest, ASourceOfOnlyRejectedBytesIsAskedAgain) {
  std::deque<std::uint8_t> bytes(40, 255);  // more than one request's worth
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(GenerateAPIToken(Script(bytes)), "123456");
}

TEST(APITokenTest, AFailingSourceIsAPanic) {
  const RandomByteSource failing = [](std::span<std::uint8_t>) -> Result<void> {
    return std::unexpected(NewError("no entropy"));
  };
  try {
    GenerateAPIToken(failing);
    ADD_FAILURE() << "no failure";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "no entropy");
  }
}

TEST(APITokenTest, TheSecureSourceGivesSixDigitTokensThatVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string token = GenerateAPIToken();
    ASSERT_EQ(token.size(), 6U);
    for (const char c : token) ASSERT_TRUE(c >= '0' && c <= '9') << token;
    seen.insert(token);
  }
  EXPECT_GT(seen.size(), 1U);
}

}  // namespace
}  // namespace ornika
