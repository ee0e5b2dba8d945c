// The answer budget given back on every way an answer ends: sent to its last byte, or dropped
// because its client reset the HTTP/2 stream or closed the connection.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "http/answer_budget.hpp"
#include "http/http2_session.hpp"
#include "http/server_fixture.hpp"
#include "support/http2_memory_client.hpp"

namespace ornika {
namespace {

constexpr std::size_t kLargeAnswer = 24 * 1024 * 1024;  // more than loopback's socket buffers hold
constexpr std::size_t kSmallAnswer = 1024;

AnswerBudget::Options Budget(std::size_t total) {
  AnswerBudget::Options o;
  o.totalBytes = total;
  o.perConnectionBytes = total;
  o.maxWait = std::chrono::milliseconds::zero();
  return o;
}

// An answer of `size` bytes that holds them in the request's share of the budget, or 503.
void AnswerHolding(ResponseWriter& w, const Request& r, std::size_t size) {
  auto room = r.answers->Reserve(size, r.clientGone);
  if (!room) {
    w.Header().Set("Retry-After", "1");
    HTTPError(w, "Service Unavailable", 503);
    return;
  }
  w.WriteBody(std::string(size, 'x'));
  w.HoldBudget(std::move(*room));
}

TEST(HTTP2AnswerBudgetTest, StreamGivesBackItsAnswerOnceSentResetOrAbandoned) {
  enum class End { Sent, ClientReset, ConnectionGone };
  for (const End end : {End::Sent, End::ClientReset, End::ConnectionGone}) {
    SCOPED_TRACE(static_cast<int>(end));
    auto budget = AnswerBudget::New(Budget(1 << 20));
    auto account = budget->NewAccount();
    std::map<std::int32_t, Request> requests;
    HTTP2Callbacks callbacks;
    callbacks.onRequest = [&](std::int32_t id, Request r) { requests[id] = std::move(r); };
    HTTP2Session session("127.0.0.1:40000", std::move(callbacks));
    test::HTTP2MemoryClient client;
    const auto id = client.Submit("GET", "/read");
    client.Exchange(session);
    ASSERT_EQ(requests.count(id), 1U);

    Request& r = requests[id];
    r.answers = account;
    ResponseWriter w;
    AnswerHolding(w, r, 200 * 1024);  // beyond the client's first window
    ASSERT_TRUE(session.SubmitResponse(id, w));
    EXPECT_EQ(w.BudgetHeld(), 0U);  // the stream holds it now
    EXPECT_EQ(budget->Held(), 200U * 1024);
    switch (end) {
      case End::Sent:
        client.Exchange(session);
        EXPECT_EQ(client.At(id).body.size(), 200U * 1024);
        break;
      case End::ClientReset:
        client.Reset(id);
        client.Exchange(session);
        break;
      case End::ConnectionGone:
        session.Abandon();
        break;
    }
    EXPECT_EQ(budget->Held(), 0U);
  }
}

TEST_F(ServerTest, AnswerBudgetRefusesWhileSpentAndIsGivenBackWhenTheClientDrops) {
  ServerOptions options;
  options.answerBudgetBytes = kLargeAnswer;
  options.answerBudgetPerConnectionBytes = kLargeAnswer;
  options.answerBudgetWait = std::chrono::milliseconds::zero();
  StartServer([](ResponseWriter& w,
                 const Request& r) { AnswerHolding(w, r, r.path == "/large" ? kLargeAnswer : kSmallAnswer); },
              options);
  {
    RawTLSConnection reader("127.0.0.1", Port());
    ASSERT_EQ(reader.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    // The client reads nothing: the answer stays held while it is being written.
    ASSERT_TRUE(WaitFor([&] { return server_->Stats().answerBytesHeld == kLargeAnswer; }));

    HTTPSClient other("127.0.0.1", Port());
    const auto refused = other.Get("/small");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.Header("Retry-After"), "1");
  }  // the slow client goes away
  ASSERT_TRUE(WaitFor([&] { return server_->Stats().answerBytesHeld == 0; }));
  HTTPSClient later("127.0.0.1", Port());
  const auto answered = later.Get("/small");
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body.size(), kSmallAnswer);
  ASSERT_TRUE(WaitFor([&] { return server_->Stats().answerBytesHeld == 0; }));
}

}  // namespace
}  // namespace ornika
