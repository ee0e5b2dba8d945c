// The guard against token guessing, against the real binary: a client with the right token is
// served however often it asks; a client that guesses is answered 429 with Retry-After after ten
// wrong tokens, and the log tells of it once.
#include <gtest/gtest.h>

#include "e2e/service_fixture.hpp"

namespace ornika::test {
namespace {

class AuthThrottleE2ETest : public ServiceTest {};

TEST_F(AuthThrottleE2ETest, AGuessingClientIsRefusedWhileTheRightTokenNeverIs) {
  StartService();
  const std::string list = std::string(kAPI) + "/tses";
  for (int i = 0; i < 50; ++i) ASSERT_EQ(Client().Get(list).status, 200) << "request " << i;

  auto guesser = NewClient();
  int refused = 0;
  for (int guess = 0; guess < 30; ++guess) {
    guesser->SetBasicAuth("ornika", std::to_string(100000 + guess));
    const auto answer = guesser->Get(list);
    if (guess < 10) {
      EXPECT_EQ(answer.status, 401) << "guess " << guess;
      continue;
    }
    EXPECT_EQ(answer.status, 429) << "guess " << guess;
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, "Too Many Requests\n");
    const int retryAfter = std::stoi(answer.Header("Retry-After"));
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    ++refused;
  }
  EXPECT_EQ(refused, 20);
  // The refusal does not depend on the token, or it would tell the guesser when it was right.
  guesser->SetBasicAuth("ornika", Installation().Settings().apiToken);
  EXPECT_EQ(guesser->Get(list).status, 429);
  ExpectLogLine("Too many failed authentications from 127.0.0.1, its requests are refused for 1m0s", kLogWait);
  EXPECT_EQ(Service().LinesContaining("Too many failed authentications").size(), 1U);
}

}  // namespace
}  // namespace ornika::test
