/*
 * Checks the JSON that the status handler reports, using a fake client counter and a clock the
 * tests can move, and then the problem codes that ReadInfoHandler records for refused tokens.
 * Status() makes one request and parses its body; the tests change the client count, the clock or
 * the reservation and ask again. Session time passes by setting now_, so no test has to sleep. One
 * test adds a second thread that plays the waiting lock request.
 */
#include "api/status_handler.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "api/data_handlers.hpp"
#include "api/handlers_fixture.hpp"
#include "devices/tse_device.hpp"
#include "support/wait_for.hpp"

namespace ornika::test {
namespace {

class CountingClients final : public HTTPClientManagerInterface {
 public:
  void DelayRequestIfTooManyClients(std::size_t) override {}
  void UpdateLastRequestTime(const std::string&) override {}
  [[nodiscard]] std::size_t CountedClients() const override { return counted; }
  [[nodiscard]] int ClientsPerTSE() const override { return 3; }
  std::size_t counted = 0;
};

class StatusHandlerTest : public HandlersTest {
 protected:
  nlohmann::json Status() {
    ResponseWriter w;
    handler_(list_, w, Request{}, RouteParams{});
    EXPECT_EQ(w.Status(), 200);
    // Checked before parsing, because the JSON parser skips trailing whitespace and would not
    // notice a missing newline.
    EXPECT_EQ(w.Body().back(), '\n');
    return nlohmann::json::parse(w.Body());
  }

  std::shared_ptr<CountingClients> clients_ = std::make_shared<CountingClients>();
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  // The clock lambda reads now_ at each request, so a test can move the time after the handler is
  // built. clients_ must stay declared above this member, since members are initialised in
  // declaration order.
  ornikaHTTPHandler handler_ = NewStatusHandler(
      {.product = "Ornika Test", .version = "1.2.3-abc", .libraryVersion = "sim 1"}, clients_, [this] { return now_; });
};

TEST_F(StatusHandlerTest, NamesTheServiceItsLimitsAndTheClientsCounted) {
  clients_->counted = 4;
  const auto status = Status();
  EXPECT_EQ(status["product"], "Ornika Test");
  EXPECT_EQ(status["version"], "1.2.3-abc");
  EXPECT_EQ(status["tseLibraryVersion"], "sim 1");
  const auto& limits = status["limits"];
  EXPECT_EQ(limits["maxCommandBytes"], 65535);
  EXPECT_EQ(limits["maxWriteBytes"], 12582903);
  EXPECT_EQ(limits["maxBlocksPerRead"], 32768);
  EXPECT_EQ(limits["maxRequestBodyBytes"], 16777216);
  EXPECT_EQ(limits["sessionTimeoutMs"], 30000);
  EXPECT_EQ(limits["maxRequestsInFlight"], 4096);
  EXPECT_EQ(limits["clientsPerTSE"], 3);
  // Four clients counted are more than the three served, so commands are reported as delayed.
  EXPECT_EQ(status["clients"], (nlohmann::json{{"counted", 4}, {"served", 3}, {"commandsDelayed", true}}));
}

TEST_F(StatusHandlerTest, TellsForEachTSEWhetherASessionHoldsItAndForHowLong) {
  auto tses = Status()["tses"];
  ASSERT_EQ(tses.size(), 1U);
  // A free TSE has null as its time left, which keeps it apart from a held one whose time has run
  // out and reads 0.
  EXPECT_EQ(tses[0],
            (nlohmann::json{
                {"serialNumber", kSerial}, {"locked", false}, {"sessionTimeLeftMs", nullptr}, {"lockWaiters", 0}}));

  (void)Device()->Reserve(LockingTimeout);
  // The session was armed just before this clock reading: 10 s later at most 20 s are left.
  now_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  tses = Status()["tses"];
  EXPECT_EQ(tses[0]["locked"], true);
  // Of the 30 s, 20 s remain less the real time between reserving and reading the clock. The lower
  // bound tolerates almost 10 s of such delay on a slow machine.
  EXPECT_LE(tses[0]["sessionTimeLeftMs"].get<int>(), 20000);
  EXPECT_GT(tses[0]["sessionTimeLeftMs"].get<int>(), 10000);
  now_ += std::chrono::seconds(60);
  // About 70 s into a 30 s session the remainder would be -40 s; it is reported as 0.
  EXPECT_EQ(Status()["tses"][0]["sessionTimeLeftMs"], 0);
  Device()->Release();
  EXPECT_EQ(Status()["tses"][0]["locked"], false);
}

// A lock request that waits for the TSE is counted while it waits, and the status waits for
// nobody meanwhile.
TEST_F(StatusHandlerTest, CountsTheLockRequestsThatWait) {
  (void)Device()->Reserve(LockingTimeout);
  // Blocks in Reserve behind the session taken above, then gives up its own, so that nobody holds
  // the TSE at the end.
  std::thread waiter([device = Device()] {
    (void)device->Reserve(LockingTimeout);
    device->Release();
  });
  // Polled, because the new thread may not have reached Reserve yet.
  ASSERT_TRUE(WaitFor([&] { return Status()["tses"][0]["lockWaiters"] == 1; }));
  EXPECT_EQ(Status()["tses"][0]["locked"], true);
  // Must come before the join, as the waiter is held up by this very reservation.
  Device()->Release();
  waiter.join();
  EXPECT_EQ(Status()["tses"][0]["lockWaiters"], 0);
}

// The problem form tells a session that is over from a token that never named one, whatever
// plain text the answer has: the last session's token once the TSE is free, and an earlier
// session's token while a later session holds the TSE.
TEST_F(HandlersTest, RefusedTokensRecordWhetherTheirSessionEnded) {
  // With 1 as the first token, the third case presents 1 while a later session holds the TSE: an
  // ended session, though the text is that of a wrong token. The fourth presents 6, which no
  // session here had.
  const auto first = Device()->Reserve(LockingTimeout);
  Device()->Release();
  struct Case {
    std::string token;
    bool lockAgain;
    const char* text;
    const char* code;
  };
  const std::string spent = std::to_string(first);
  const Case cases[] = {
      {spent, false, "TSE is not locked\n", "session-ended"},
      {"0", false, "Session token not valid\n", "session-token-invalid"},
      {spent, true, "Session token not valid\n", "session-ended"},
      {std::to_string(first + 5), false, "Session token not valid\n", "session-token-invalid"},
      {"lock", false, "Session token not valid\n", "session-token-invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + (c.lockAgain ? " while a later session holds the TSE" : ""));
    if (c.lockAgain) (void)Device()->Reserve(LockingTimeout);
    Request r;
    ResponseWriter w;
    ReadInfoHandler(list_, w, r, SessionParams(kSerial, c.token, "readInfo"));
    EXPECT_EQ(w.Status(), 404);
    EXPECT_EQ(w.Body(), c.text);
    EXPECT_EQ(ProblemCode(w.Problem().kind), c.code);
    // Frees the TSE again, so that the cases after this one find it unlocked.
    if (c.lockAgain) Device()->Release();
  }
}

}  // namespace
}  // namespace ornika::test
