// Lock requests waiting for a TSE over the real server: they hold no worker (so many of them
// wait under a small bound on requests in flight, with no thread growth), a client that goes
// away withdraws its request, the orderly stop ends every waiter, and a request of the session
// that holds its TSE passes the bound on requests in flight.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api/routes.hpp"
#include "devices/tse_device.hpp"
#include "handlers_fixture.hpp"
#include "http/worker_pool.hpp"
#include "support/api_test_server.hpp"
#include "support/http2_tls_client.hpp"
#include "support/wait_for.hpp"

namespace ornika::test {
namespace {

using namespace std::chrono_literals;

ServerOptions SmallBound() {
  ServerOptions options;
  options.maxRequestsInFlight = 40;  // far fewer than the requests that wait
  options.ioThreads = 2;
  return options;
}

class LockWaitersServerTest : public HandlersTest {
 protected:
  static std::string LockPath() { return std::string("/ornika/api/v1/tse/") + kSerial + "/lock"; }

  APITestServer api_{list_, "123456", "Quandel", SmallBound()};
};

TEST_F(LockWaitersServerTest, HundredsOfWaitersHoldNoWorkerAndGoWithTheirClients) {
  auto holder = api_.Client();
  ASSERT_EQ(holder.Get(LockPath()).body, "{\"data\":1}\n");
  const std::size_t threadsBefore = api_.Server().Stats().workerThreads;

  // 24 connections with 30 waiting lock requests each: 720 waiters, 18 times the bound.
  constexpr int kConnections = 24;
  constexpr int kPerConnection = 30;
  std::vector<std::unique_ptr<HTTP2TLSClient>> tills;
  std::size_t waiters = 0;
  for (int c = 0; c < kConnections; ++c) {
    tills.push_back(std::make_unique<HTTP2TLSClient>(api_.Port(), kAPIUser, "123456"));
    for (int i = 0; i < kPerConnection; ++i) tills.back()->Get(LockPath());
    waiters += kPerConnection;
    ASSERT_TRUE(tills.back()->RunUntil([&] { return Device()->LockWaiters() == waiters; }, 10s)) << c;
  }
  // No worker is held by a waiting request, and none was started for them (the last request's
  // handler counts as in flight until it has returned, just after queueing its waiter).
  EXPECT_TRUE(WaitFor([&] { return api_.Server().Stats().requestsInFlight == 0; }));
  EXPECT_LE(api_.Server().Stats().workerThreads, threadsBefore + SmallBound().maxRequestsInFlight);

  // The holder's session goes on meanwhile.
  const std::string session = std::string("/ornika/api/v1/tse/") + kSerial + "/1";
  EXPECT_EQ(holder.Get(session + "/readInfo").status, 200);

  // The tills go away: their requests are withdrawn, and none of them ever takes the TSE.
  tills.clear();
  ASSERT_TRUE(WaitFor([&] { return Device()->LockWaiters() == 0; }));
  EXPECT_EQ(holder.Get(session + "/unlock").status, 200);
  EXPECT_EQ(Device()->LockToken(), 1);
  EXPECT_FALSE(Device()->IsTSELocked());
}

TEST_F(LockWaitersServerTest, TheOrderlyStopEndsEveryWaiter) {
  auto holder = api_.Client();
  ASSERT_EQ(holder.Get(LockPath()).body, "{\"data\":1}\n");
  HTTP2TLSClient till(api_.Port(), kAPIUser, "123456");
  for (int i = 0; i < 10; ++i) till.Get(LockPath());
  ASSERT_TRUE(till.RunUntil([&] { return Device()->LockWaiters() == 10; }, 10s));
  api_.Server().Stop(100ms);  // returns only once every connection and handler has ended
  EXPECT_EQ(Device()->LockWaiters(), 0U);
  EXPECT_EQ(Device()->LockToken(), 1);
}

TEST_F(LockWaitersServerTest, OnlyTheSessionThatHoldsItsTSEPassesTheBound) {
  ASSERT_EQ(Call(TSEHandler, SessionParams(kSerial, "lock")).status, 200);
  struct Case {
    std::string serial;
    std::string token;
    bool passes;
  };
  const std::vector<Case> cases = {
      {kSerial, "1", true},     {"0A1B2C3D", "01", true}, {kSerial, "2", false},
      {kSerial, "lock", false}, {"ffee00", "1", false},   {kSerial, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial + "/" + c.token);
    EXPECT_EQ(HoldsItsTSE(list_, SessionParams(c.serial, c.token, "readInfo")), c.passes);
  }
  ASSERT_TRUE(Device()->ReleaseSession(1).has_value());
  EXPECT_FALSE(HoldsItsTSE(list_, SessionParams(kSerial, "1", "readInfo")));

  // The pool runs such a request beyond its bound, and only such a request.
  WorkerPool pool(1, 60s);
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(pool.TryRun([released] { released.wait(); }));
  EXPECT_FALSE(pool.TryRun([] {}));
  std::promise<void> ran;
  EXPECT_TRUE(pool.TryRun([&ran] { ran.set_value(); }, {}, true));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  release.set_value();
  pool.WaitIdle();
}

}  // namespace
}  // namespace ornika::test
