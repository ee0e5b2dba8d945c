// Sessions meeting each other: a lock request waits while another session holds the TSE, and a
// forgotten session lapses 30 s after its last operation.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>

#include "e2e/service_fixture.hpp"

namespace ornika::test {
namespace {

constexpr const char* kSerial = "0c0ffee0";
constexpr std::chrono::seconds kLockingTimeout{30};

class LockTest : public ServiceTest {
 protected:
  // Sends a lock request from a client of its own, on a thread of its own.
  std::future<HTTPResponse> LockInBackground(std::chrono::milliseconds timeout) {
    waiter_ = NewClient(timeout);
    return std::async(std::launch::async, [client = waiter_.get()] {
      return client->Get(std::string(kAPI) + "/tse/" + kSerial + "/lock");
    });
  }
  std::unique_ptr<HTTPSClient> waiter_;
};

TEST_F(LockTest, SecondLockWaitsWhileTheHolderWorksAndGetsTheNextTokenAfterUnlock) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);

  const std::size_t mark = Service().LineCount();
  auto waiting = LockInBackground(std::chrono::seconds(60));
  ExpectLogLine(std::string("GET /ornika/api/v1/tse/") + kSerial + "/lock ", kLogWait, mark);

  // The holder's requests are served while the other lock request waits.
  const std::string session = std::string(kAPI) + "/tse/" + kSerial + "/1";
  EXPECT_EQ(DecodeDataAnswer(Client().Post(session + "/sendCommand", DataBody("ping"))), "ping");
  EXPECT_EQ(Client().Get(session + "/readWormStore?offset=0&numblocks=1").status, 200);
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  EXPECT_EQ(Client().Get(session + "/unlock").status, 200);
  const HTTPResponse granted = waiting.get();
  EXPECT_EQ(granted.status, 200);
  EXPECT_EQ(granted.body, "{\"data\":2}\n");
  // The first session's token now names an old session.
  EXPECT_EQ(Client().Get(session + "/readInfo").body, "Session token not valid\n");
}

TEST_F(LockTest, ForgottenSessionLapsesThirtySecondsAfterItsLastOperation) {
  SimulatedTSE& tse = PlugTSE("tse1", WithSerial(kSerial));
  tse.StartJournal();
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);
  const std::string session = std::string(kAPI) + "/tse/" + kSerial + "/1";
  EXPECT_EQ(DecodeDataAnswer(Client().Post(session + "/sendCommand", DataBody("last"))), "last");
  const auto lastOperation = std::chrono::steady_clock::now();
  const auto journalAfterCommand = tse.Journal();
  ASSERT_FALSE(journalAfterCommand.empty());
  EXPECT_EQ(journalAfterCommand.back(), "sendCommandWithLength 4");

  const std::size_t mark = Service().LineCount();
  auto waiting = LockInBackground(kLockingTimeout * 2);
  const HTTPResponse granted = waiting.get();
  const auto grantedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(granted.status, 200);
  EXPECT_EQ(granted.body, "{\"data\":2}\n");
  // The time-out counts from the end of the last operation; the margin covers the time between
  // the service re-arming it and this test reading the clock.
  EXPECT_GE(grantedAt - lastOperation, kLockingTimeout - std::chrono::seconds(1));

  const std::size_t timeoutLine = ExpectLogLine("Device 0C0FFEE0 locking timeout, token: 1", kLogWait, mark);
  const std::size_t releaseLine = ExpectLogLine("Device 0C0FFEE0 released with token: 1", kLogWait, timeoutLine);
  ExpectLogLine("Device 0C0FFEE0 locked with token: 2, for 30s", kLogWait, releaseLine);
  // The time-out itself does not touch the TSE.
  EXPECT_EQ(tse.Journal(), journalAfterCommand);
  EXPECT_EQ(Client().Get(session + "/readInfo").body, "Session token not valid\n");
}

TEST_F(LockTest, ATokenHandedOutBeforeARestartNeverNamesASessionAfterIt) {
  PlugTSE("tse1", WithSerial(kSerial));
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);
  // Killed, as a crash or a power cut would end it: nothing is written on the way out.
  ASSERT_EQ(::kill(Service().Pid(), SIGKILL), 0);
  ASSERT_EQ(Service().WaitForExit(kStartWait), 128 + SIGKILL);

  StartService();
  const int next = Lock(kSerial);
  EXPECT_GT(next, 1);
  // The first till's old token names no session of the new one.
  const std::string stale = std::string(kAPI) + "/tse/" + kSerial + "/1";
  EXPECT_EQ(Client().Post(stale + "/sendCommand", DataBody("late")).body, "Session token not valid\n");
  EXPECT_EQ(Client().Get(std::string(kAPI) + "/tse/" + kSerial + "/" + std::to_string(next) + "/unlock").status, 200);
}

}  // namespace
}  // namespace ornika::test
