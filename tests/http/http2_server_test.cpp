// HTTP/2 against a real server: what a client's stream resets, a failure while frames are
// handled, and flow-control windows that stay shut do to handlers and connections.
#include <nghttp2/nghttp2.h>

#include <atomic>
#include <vector>

#include "server_fixture.hpp"
#include "support/http2_tls_client.hpp"

namespace ornika {
namespace {

// Opens the gate on every way out of a test, so that no handler is left waiting at it.
struct OpenOnExit {
  Gate& gate;
  ~OpenOnExit() { gate.Open(); }
};

// Sends what the client has queued (the request just made) without waiting for an answer.
void Send(test::HTTP2TLSClient& h2) {
  h2.RunUntil([] { return true; }, 1s);
}

// A request whose stream is reset while it waits behind another one for its worker is never
// handed to the handler.
TEST_F(ServerTest, AnHTTP2StreamResetBeforeItsHandlerStartsNeverRuns) {
  Gate gate;
  OpenOnExit opener{gate};
  std::atomic<int> resetOnesRun{0};
  StartServer(RequestHandler(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/block") gate.Wait();
        if (r.path == "/reset") resetOnesRun.fetch_add(1);
        w.Write(r.path);
      },
      // Everything but the ping waits in line on one worker, as the requests for one TSE do.
      [](const Request& r) { return Placement{.onWorker = r.path != "/ping", .orderKey = "tse"}; }));
  test::HTTP2TLSClient h2(Port(), "user", "password");
  const auto blocking = h2.Get("/block");
  Send(h2);
  ASSERT_TRUE(gate.WaitForWaiters(1));
  std::vector<std::int32_t> reset;
  for (int i = 0; i < 3; ++i) reset.push_back(h2.Get("/reset"));
  Send(h2);
  for (const auto id : reset) h2.Reset(id);
  // Frames are handled in order: once the ping is answered, the server has seen the resets.
  EXPECT_EQ(h2.Await(h2.Get("/ping"), 10s).body, "/ping");

  gate.Open();
  EXPECT_EQ(h2.Await(blocking, 10s).body, "/block");
  ASSERT_TRUE(test::WaitFor([&] { return server_->Stats().requestsInFlight == 0; }));
  EXPECT_EQ(resetOnesRun.load(), 0);
  EXPECT_EQ(handled_.load(), 2);
  for (const auto id : reset) EXPECT_TRUE(h2.At(id).statuses.empty());
}

// A failure while a frame is handled (here the placement of a request) ends that connection with
// GOAWAY; the server serves on.
TEST_F(ServerTest, AFailureWhileHTTP2FramesAreHandledEndsOnlyThatConnection) {
  StartServer(RequestHandler([](ResponseWriter& w, const Request& r) { w.Write(r.path); },
                             [](const Request& r) {
                               if (r.path == "/fail") throw std::runtime_error("placement failed");
                               return Placement{};
                             }));
  test::HTTP2TLSClient failing(Port(), "user", "password");
  failing.Get("/fail");
  failing.RunUntil([&] { return failing.Closed(); }, 10s);
  EXPECT_TRUE(failing.GoAwayReceived());
  EXPECT_EQ(failing.GoAwayCode(), static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));

  test::HTTP2TLSClient next(Port(), "user", "password");
  EXPECT_EQ(next.Await(next.Get("/fine"), 10s).body, "/fine");
  EXPECT_EQ(HTTPSClient("127.0.0.1", Port()).Get("/also").body, "/also");
}

// An answer that a shut flow-control window holds back ends at the write deadline: its stream
// when the stream's window is shut, the connection when the connection's is; the answer is
// reported undelivered either way.
TEST_F(ServerTest, AnHTTP2AnswerHeldByAShutWindowEndsAtTheWriteDeadline) {
  struct Case {
    const char* name;
    test::HTTP2MemoryClient::Receiving receiving;
    std::size_t answerBytes;
    bool connectionEnds;
  };
  const std::vector<Case> cases = {
      {"stream window", {{{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}}, true}, 100, false},
      {"connection window", {{{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}}, false}, 100'000, true},
  };
  std::atomic<int> undelivered{0};
  std::atomic<std::size_t> answerBytes{0};
  ServerOptions options;
  options.writeDeadline = 200ms;
  StartServer(
      [&](ResponseWriter& w, const Request&) {
        w.OnUndelivered([&] { undelivered.fetch_add(1); });
        w.Write(std::string(answerBytes.load(), 'd'));
      },
      options);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    undelivered = 0;
    answerBytes = c.answerBytes;
    test::HTTP2TLSClient h2(Port(), "user", "password", c.receiving);
    const auto stream = h2.Get("/data");
    h2.RunUntil([&] { return h2.At(stream).closed || h2.Closed(); }, 10s);
    const auto& answer = h2.At(stream);
    EXPECT_EQ(answer.Status(), "200");
    EXPECT_LT(answer.body.size(), c.answerBytes);
    if (c.connectionEnds) {
      EXPECT_TRUE(h2.Closed());
      EXPECT_TRUE(h2.GoAwayReceived());
    } else {
      EXPECT_TRUE(answer.closed);
      EXPECT_TRUE(answer.reset);
      EXPECT_EQ(answer.resetCode, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
      EXPECT_FALSE(h2.Closed());
    }
    EXPECT_TRUE(test::WaitFor([&] { return undelivered.load() == 1; }));
  }
}

}  // namespace
}  // namespace ornika
