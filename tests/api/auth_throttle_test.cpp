/*
 * Drives the failure throttle on a clock the test moves by hand, so refusals of minutes and hours
 * are checked without waiting. The tests record failures for a peer, ask how long it is still
 * refused, and move the clock in between. One test lets real threads share a throttle on its
 * default clock. The last one puts the throttle behind the authentication wrapper to see which
 * answers a client gets.
 */
#include "api/auth_throttle.hpp"

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <thread>
#include <vector>

#include "api/auth.hpp"
#include "devices/tse_device_list.hpp"
#include "support/memory_log_output.hpp"

namespace ornika {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

class AuthThrottleTest : public ::testing::Test {
 protected:
  AuthThrottle::Options Options() {
    AuthThrottle::Options options;
    // The throttle reads now_ through this pointer, so it must not outlive the fixture, and moving
    // now_ takes effect at its next call.
    options.clock = [this] { return now_; };
    return options;
  }

  // `count` failures of the peer, one every `spacing`.
  void Fail(AuthThrottle& throttle, const std::string& peer, int count, std::chrono::nanoseconds spacing = {}) {
    // The clock also moves after the last failure: 9 failures spaced by 1 s leave now_ 9 s past
    // the first. With the default spacing all of them fall on one instant.
    for (int i = 0; i < count; ++i) {
      throttle.RecordFailure(peer);
      now_ += spacing;
    }
  }

  // Declared before logger_, whose initializer already uses it.
  std::shared_ptr<test::MemoryLogOutput> logOutput_ = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger logger_{test::NewMemoryLogger(Level::Debug, logOutput_)};
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
};

TEST_F(AuthThrottleTest, KeyIsTheAddressAndForIPv6ItsNetwork) {
  // In fe80::1:2:3:4 the double colon stands for three zero groups, so the first four groups are
  // fe80:0:0:0 and the key is fe80::/64. The two 2001:db8:1 peers differ in the fourth group and
  // so get separate keys.
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.7:50123", "192.168.1.7"},
      {"[fe80::1:2:3:4]:50123", "fe80::/64"},
      {"[2001:db8:1:2:aaaa::1]:1", "2001:db8:1:2::/64"},
      {"[2001:db8:1:3::1]:1", "2001:db8:1:3::/64"},
      {"no-colon", "no-colon"},
  };
  for (const auto& [peer, key] : cases) {
    SCOPED_TRACE(peer);
    EXPECT_EQ(ThrottleKey(peer), key);
  }
}

TEST_F(AuthThrottleTest, AGuesserIsRefusedForLongerEachTimeUpToAnHour) {
  AuthThrottle throttle(Options());
  const std::string guesser = "192.168.1.66:40000";
  // Up to the limit within the window the guesser is only answered 401.
  Fail(throttle, guesser, 9, seconds(1));
  EXPECT_FALSE(throttle.RetryAfter(guesser));
  // The tenth failure, 9 s after the first, starts the refusal. It is recorded directly and not
  // through Fail, so the clock stands still and the full 60 s remain.
  throttle.RecordFailure(guesser);
  EXPECT_EQ(throttle.RetryAfter(guesser), seconds(60));
  EXPECT_EQ(throttle.RetryAfter("192.168.1.66:40001"), seconds(60)) << "any port of the address";
  // This leaves 0.5 s of the refusal.
  now_ += std::chrono::milliseconds(59'500);
  EXPECT_EQ(throttle.RetryAfter(guesser), seconds(1)) << "rounded up, never 0";
  now_ += std::chrono::milliseconds(500);
  EXPECT_FALSE(throttle.RetryAfter(guesser));

  // Each further burst of failures doubles the refusal, up to an hour.
  const std::chrono::nanoseconds expected[] = {minutes(2),  minutes(4),  minutes(8), minutes(16),
                                               minutes(32), minutes(60), minutes(60)};
  // Each pass moves the clock to the very end of the refusal, where the peer is free again.
  // Doubling 32 minutes would give 64, so the limit makes it 60, and the next burst gets 60 again.
  for (const auto block : expected) {
    Fail(throttle, guesser, 10);
    EXPECT_EQ(throttle.RetryAfter(guesser), std::chrono::ceil<seconds>(block));
    now_ += block;
    EXPECT_FALSE(throttle.RetryAfter(guesser));
  }
  // So a guesser that waits out every refusal gets ten guesses an hour: a million tokens take
  // more than ten years.

  // After an hour without failures the address starts again from the first refusal.
  now_ += minutes(60);
  // An hour spent refused does not reset the count, as the second 60 in the list shows. Here the
  // last failure is two hours old, the refusal and the quiet hour added above.
  Fail(throttle, guesser, 10);
  EXPECT_EQ(throttle.RetryAfter(guesser), seconds(60));
}

TEST_F(AuthThrottleTest, FailuresSpreadOverTimeAndOtherAddressesAreNotRefused) {
  AuthThrottle throttle(Options());
  // A till with a mistyped token retrying every 7 seconds stays under ten failures a minute.
  for (int i = 0; i < 500; ++i) {
    // Within 60 s failures fall at 0, 7, 14 and so on up to 56, which makes nine, one short of a
    // refusal.
    throttle.RecordFailure("192.168.1.20:1000");
    now_ += seconds(7);
    ASSERT_FALSE(throttle.RetryAfter("192.168.1.20:1000")) << "failure " << i;
  }
  Fail(throttle, "192.168.1.66:1", 10);
  EXPECT_TRUE(throttle.RetryAfter("192.168.1.66:1"));
  EXPECT_FALSE(throttle.RetryAfter("192.168.1.67:1"));
  EXPECT_FALSE(throttle.RetryAfter("[2001:db8::1]:1"));
  // One host can take any address of its IPv6 network: the network is refused as one.
  Fail(throttle, "[2001:db8:0:1::1]:1", 5);
  // Five failures from each of two addresses add up to ten for their common /64. The third address
  // has no failure of its own and is refused all the same.
  Fail(throttle, "[2001:db8:0:1::2]:1", 5);
  EXPECT_TRUE(throttle.RetryAfter("[2001:db8:0:1::3]:1"));
  EXPECT_FALSE(throttle.RetryAfter("[2001:db8:0:2::3]:1"));
}

TEST_F(AuthThrottleTest, WarnsAtMostOnceAMinuteAndForgetsQuietAddresses) {
  AuthThrottle throttle(Options());
  // All thirty addresses reach ten failures at the same instant, yet only the first is logged: the
  // limit on warnings holds across addresses, not for each one.
  for (int i = 0; i < 30; ++i) Fail(throttle, "10.0.0." + std::to_string(i) + ":1", 10);
  auto warnings = logOutput_->Lines();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(test::ParseLogEntry(warnings[0], true).level, "WARN");
  EXPECT_EQ(test::ParseLogEntry(warnings[0], true).message,
            "Too many failed authentications from 10.0.0.0, its requests are refused for 1m0s");
  now_ += seconds(60);
  // Exactly 60 s after the first warning the next one is allowed.
  Fail(throttle, "10.0.1.1:1", 10);
  EXPECT_EQ(logOutput_->Count(), 2U);
  EXPECT_EQ(throttle.RememberedForTesting(), 31U);
  now_ += minutes(62);
  throttle.RecordFailure("10.0.2.1:1");
  EXPECT_EQ(throttle.RememberedForTesting(), 1U) << "addresses quiet for an hour are forgotten";
}

TEST_F(AuthThrottleTest, ConcurrentRequestsShareOneCount) {
  // Real time here: the threads run well within the first minute.
  AuthThrottle throttle;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&throttle, t] {
      for (int i = 0; i < 200; ++i) {
        // The port is the thread's number, so all four threads meet on the same eight addresses
        // from different ports. Each address gets up to 4 * 25 = 100 tries, far more than the ten
        // that are needed.
        const std::string peer = "10.0.0." + std::to_string(i % 8) + ":" + std::to_string(t);
        // Asking and recording are two calls, and another thread may start the refusal between
        // them. The test therefore checks only that each address ends up refused.
        if (!throttle.RetryAfter(peer)) throttle.RecordFailure(peer);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int a = 0; a < 8; ++a) EXPECT_TRUE(throttle.RetryAfter("10.0.0." + std::to_string(a) + ":1")) << a;
  EXPECT_EQ(throttle.RememberedForTesting(), 8U);
}

std::string Basic(const std::string& credentials) {
  std::string out(boost::beast::detail::base64::encoded_size(credentials.size()), '\0');
  // The string needs its full size beforehand because encode writes through a raw pointer; it is
  // then cut to the length encode reports.
  out.resize(boost::beast::detail::base64::encode(out.data(), credentials.data(), credentials.size()));
  return "Basic " + out;
}

TEST_F(AuthThrottleTest, RightTokenIsNeverSlowedAndARefusalTellsTheGuesserNothing) {
  auto throttle = std::make_shared<AuthThrottle>(Options());
  TSEDeviceList tses{ContextFactory{}};
  int handled = 0;
  const auto wrapped = BasicAuth(
      tses, [&](TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { ++handled, w.Write("[]\n"); },
      "ornika", "123456", nullptr, false, throttle);
  const auto send = [&](const std::string& peer, const std::string& token) {
    Request r;
    r.method = "GET";
    r.target = r.path = "/ornika/api/v1/tses";
    r.remoteAddr = peer;
    r.headers.Set("Authorization", Basic("ornika:" + token));
    ResponseWriter w;
    wrapped(w, r, RouteParams{});
    return w;
  };
  const std::string till = "192.168.1.20:5000";
  const std::string guesser = "192.168.1.66:6000";
  // The guesses run from 200000 to 200099 and never hit the right token. The clock stands still,
  // so Retry-After stays at 60 throughout.
  for (int guess = 0; guess < 100; ++guess) {
    SCOPED_TRACE(guess);
    const auto answer = send(guesser, std::to_string(200000 + guess));
    if (guess < 10) {
      EXPECT_EQ(answer.Status(), 401);
    } else {
      EXPECT_EQ(answer.Status(), 429);
      EXPECT_EQ(answer.Headers().Get("Retry-After"), "60");
      EXPECT_EQ(answer.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(answer.Body(), "Too Many Requests\n");
      EXPECT_FALSE(answer.Headers().Has("WWW-Authenticate"));
    }
    EXPECT_EQ(send(till, "123456").Status(), 200) << "the till with the right token goes on";
  }
  // One for each request of the till; no request of the guesser reached the handler.
  EXPECT_EQ(handled, 100);
  // While refused, even the right token gets 429: a 200 would tell the guesser it had guessed right.
  EXPECT_EQ(send(guesser, "123456").Status(), 429);
  EXPECT_EQ(handled, 100);
  // The refusal ends 60 s after the tenth guess: the requests answered 429 in the meantime did not
  // prolong it.
  now_ += seconds(60);
  EXPECT_EQ(send(guesser, "123456").Status(), 200);
}

}  // namespace
}  // namespace ornika
