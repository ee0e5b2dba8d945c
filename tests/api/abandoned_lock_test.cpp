// Lock requests whose client goes away, over the real server: the TSE must not stay locked for
// a client that will never use it.
#include <gtest/gtest.h>

#include <future>

#include "api/routes.hpp"
#include "devices/tse_device.hpp"
#include "handlers_fixture.hpp"
#include "support/api_test_server.hpp"
#include "support/http2_tls_client.hpp"
#include "support/wait_for.hpp"

namespace ornika::test {
namespace {

using namespace std::chrono_literals;

class AbandonedLockTest : public HandlersTest {
 protected:
  std::string LockPath() const { return std::string("/ornika/api/v1/tse/") + kSerial + "/lock"; }
  std::string UnlockPath(const std::string& token) const {
    return std::string("/ornika/api/v1/tse/") + kSerial + "/" + token + "/unlock";
  }
  // A request as a till sends it, with credentials.
  std::string RawGet(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Basic b3JuaWthOjEyMzQ1Ng==\r\n\r\n";
  }

  APITestServer api_{list_, "123456"};
};

TEST_F(AbandonedLockTest, NextLockAfterTheUnlockIsAnsweredAtOnce) {
  auto holder = api_.Client();
  const auto first = holder.Get(LockPath());
  ASSERT_EQ(first.body, "{\"data\":1}\n");

  {
    RawTLSConnection waiting("127.0.0.1", api_.Port());
    ASSERT_EQ(waiting.Send(RawGet(LockPath())), "");
    ASSERT_TRUE(WaitFor([&] { return Device()->WaitingReservesForTesting() == 1; }));
  }  // the waiting till gives up and closes its connection

  EXPECT_EQ(holder.Get(UnlockPath("1")).status, 200);
  // Far less than the 30 s for which a lock delivered to nobody would otherwise hold the TSE.
  ClientOptions options;
  options.timeout = 10s;
  HTTPSClient next("127.0.0.1", api_.Port(), options);
  next.SetBasicAuth(kAPIUser, "123456");
  const auto answer = next.TryRequest("GET", LockPath());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(answer->status, 200);
  const int token = std::stoi(answer->body.substr(8));
  EXPECT_TRUE(Device()->IsTSELocked());
  EXPECT_EQ(Device()->LockToken(), token);
  EXPECT_EQ(next.Get(UnlockPath(std::to_string(token))).status, 200);
  EXPECT_FALSE(Device()->IsTSELocked());
}

TEST_F(AbandonedLockTest, OverHTTP2AResetStreamStopsWaitingAndTheNextLockIsAnsweredAtOnce) {
  HTTP2TLSClient h2(api_.Port(), kAPIUser, "123456");
  const auto holder = h2.Get(LockPath());
  ASSERT_EQ(h2.Await(holder).body, "{\"data\":1}\n");

  // Two streams of one connection: one waits for the lock, the other is served meanwhile.
  const auto waiting = h2.Get(LockPath());
  ASSERT_TRUE(h2.RunUntil([&] { return Device()->WaitingReservesForTesting() == 1; }, 10s));
  const auto list = h2.Get("/ornika/api/v1/tses");
  EXPECT_EQ(h2.Await(list, 10s).body, std::string("[\"") + kSerial + "\"]\n");
  EXPECT_FALSE(h2.At(waiting).closed);

  h2.Reset(waiting);  // the till gives up on the waiting lock
  EXPECT_EQ(h2.Await(h2.Get(UnlockPath("1")), 10s).Status(), "200");
  const auto next = h2.Get(LockPath());
  const auto& answer = h2.Await(next, 10s);
  ASSERT_EQ(answer.Status(), "200");
  const int token = std::stoi(answer.body.substr(8));
  EXPECT_TRUE(Device()->IsTSELocked());
  EXPECT_EQ(Device()->LockToken(), token);
}

TEST_F(AbandonedLockTest, UndeliveredLockIsReleasedAsAnUnlockWould) {
  // The handler has granted the lock when the server finds the client gone: the lock goes back
  // at once, with the unlock's log line.
  ResponseWriter w;
  Request r;
  LockHandler(list_, w, r, SessionParams(kSerial, "lock"));
  ASSERT_EQ(w.Body(), "{\"data\":1}\n");
  ASSERT_TRUE(Device()->IsTSELocked());
  out_->Clear();
  w.Undelivered();
  EXPECT_FALSE(Device()->IsTSELocked());
  EXPECT_NE(out_->Text().find("released with token: 1"), std::string::npos) << out_->Text();

  // A lock that has lapsed and gone to another session in between is not touched.
  ResponseWriter late;
  LockHandler(list_, late, r, SessionParams(kSerial, "lock"));
  Device()->Release();
  Device()->Reserve(LockingTimeout);
  late.Undelivered();
  EXPECT_TRUE(Device()->IsTSELocked());
  EXPECT_EQ(Device()->LockToken(), 3);
}

}  // namespace
}  // namespace ornika::test
