// The orderly stop of the real binary: on SIGTERM or SIGINT it stops accepting connections, lets
// requests in progress finish (10 s at most), ends the detection loop, frees every TSE's context
// through the library, writes its last log line and exits with status 0.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "e2e/service_fixture.hpp"

namespace ornika::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSerial = "0c0ffee0";
constexpr const char* kOtherSerial = "0c0ffee1";
// The grace for requests in progress, and what the stop may take beyond it (end of a detection
// pass, freeing the TSEs; generous for the sanitizer builds).
constexpr std::chrono::seconds kGrace{10};
constexpr std::chrono::seconds kStopMargin{20};
// The last line, an info entry (at level debug the caller field stands between level and text).
constexpr const char* kLastLine = "\tStopped Quandel Ornika Connector";

class OrderlyStopTest : public ServiceTest {
 protected:
  void Signal(int signalNumber) { ASSERT_EQ(::kill(Service().Pid(), signalNumber), 0); }

  // Waits for the exit, then checks that the last output line is the stop line.
  void ExpectOrderlyExit(std::chrono::seconds within) {
    EXPECT_EQ(Service().WaitForExit(within), 0) << Service().Stderr();
    ASSERT_TRUE(Service().WaitForOutputEnd(kLogWait));
    const auto lines = Service().Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), testing::EndsWith(kLastLine));
    EXPECT_THAT(lines.back(), testing::HasSubstr("\tINFO\t"));
  }

  // The TSE's journal ends with the release of its context, and that happened once.
  static void ExpectFreedOnce(const SimulatedTSE& tse) {
    const auto journal = tse.Journal();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "worm_cleanup");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "worm_cleanup"), 1);
  }

  std::string Session(const std::string& serial, int token) const {
    return std::string(kAPI) + "/tse/" + serial + "/" + std::to_string(token);
  }
};

TEST_F(OrderlyStopTest, EitherSignalFreesEveryTSEAndEndsWithStatusZero) {
  int lastToken = 0;
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
    tses_.clear();
    SimulatedTSE& first = PlugTSE("tse1", WithSerial(kSerial));
    SimulatedTSE& second = PlugTSE("tse2", WithSerial(kOtherSerial));
    first.StartJournal();
    second.StartJournal();
    StartService();
    // A session still open does not hold the stop back. Tokens go on across the restart.
    const int token = Lock(kSerial);
    ASSERT_GT(token, lastToken);
    lastToken = token;

    Signal(signalNumber);
    ExpectOrderlyExit(kStopMargin);
    ExpectFreedOnce(first);
    ExpectFreedOnce(second);
    const std::string name = signalNumber == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_EQ(Service().LinesContaining("Stopping on " + name).size(), 1U);
    first.Unplug();
    second.Unplug();
  }
}

TEST_F(OrderlyStopTest, RequestInProgressIsAnsweredBeforeTheTSEIsFreed) {
  SimulatedTSE& tse = PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);
  // A slow TSE: the command is still in the library when the signal comes.
  tse.SetControl({{"journal", true}, {"delayMs", 3000}});

  const std::size_t mark = Service().LineCount();
  auto busy = NewClient(60s);
  auto answer = std::async(std::launch::async, [&] {
    return busy->TryRequest("POST", Session(kSerial, 1) + "/sendCommand", DataBody("still here"));
  });
  ExpectLogLine(std::string("POST /ornika/api/v1/tse/") + kSerial + "/1/sendCommand", kLogWait, mark);
  Signal(SIGTERM);

  const auto response = answer.get();
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(DecodeDataAnswer(*response), "still here");
  ExpectOrderlyExit(kStopMargin);
  // The command reached the TSE before its context was freed.
  const auto journal = tse.Journal();
  const auto command = std::find(journal.begin(), journal.end(), "sendCommandWithLength 10");
  const auto cleanup = std::find(journal.begin(), journal.end(), "worm_cleanup");
  ASSERT_NE(command, journal.end());
  ASSERT_NE(cleanup, journal.end());
  EXPECT_LT(command, cleanup);
  ExpectFreedOnce(tse);
}

TEST_F(OrderlyStopTest, WaitingLockIsAnsweredOrClosedAndNeverHoldsTheStopBeyondTheGrace) {
  SimulatedTSE& tse = PlugTSE("tse1", WithSerial(kSerial));
  tse.StartJournal();
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);  // held, and never unlocked: the second lock waits

  const std::size_t mark = Service().LineCount();
  auto waiter = NewClient(60s);
  auto waiting = std::async(std::launch::async,
                            [&] { return waiter->TryRequest("GET", std::string(kAPI) + "/tse/" + kSerial + "/lock"); });
  ExpectLogLine(std::string("GET /ornika/api/v1/tse/") + kSerial + "/lock", kLogWait, mark);

  const auto signalled = std::chrono::steady_clock::now();
  Signal(SIGTERM);
  // Answered, or its connection closed: either way the client is not left waiting.
  ASSERT_EQ(waiting.wait_for(kGrace + kStopMargin), std::future_status::ready);
  const auto outcome = waiting.get();
  if (outcome.has_value()) {
    EXPECT_NE(outcome->status, 0);
  }
  ExpectOrderlyExit(kStopMargin);
  // Well before the 30 s after which the holder's session would have lapsed.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, kGrace + kStopMargin);
  ExpectFreedOnce(tse);
}

// A TSE whose call does not return (here: a minute) holds the stop back only up to the stop's
// limit: the stop ends, logged, while the call is still in the library, and the process exits
// with status 0 and the last line.
TEST_F(OrderlyStopTest, ATSECallThatDoesNotReturnIsLeftBehindAndTheStopEnds) {
  SimulatedTSE& tse = PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);
  tse.SetControl({{"journal", true}, {"delayMs", 60'000}});

  auto busy = NewClient(120s);
  auto answer = std::async(std::launch::async, [&] {
    return busy->TryRequest("POST", Session(kSerial, 1) + "/sendCommand", DataBody("stuck"));
  });
  ASSERT_TRUE(tse.WaitForJournalLine("sendCommandWithLength", kLogWait));
  Signal(SIGTERM);

  // Well before the call would return; the sanitizer builds get a margin.
  ExpectOrderlyExit(30s);
  EXPECT_EQ(Service().LinesContaining("left behind").size(), 1U);
  const auto journal = tse.Journal();
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "worm_cleanup"), 0);
  answer.wait();  // its connection ended with the process
  tse.SetControl({});
}

}  // namespace
}  // namespace ornika::test
