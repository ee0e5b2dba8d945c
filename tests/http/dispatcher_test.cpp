// The dispatcher over a real server: what a request is resolved to on the thread that read it is
// what serves it, over either protocol, and a request run in an order can let the requests behind
// it go on.
#include "http/dispatcher.hpp"

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "server_fixture.hpp"
#include "support/http2_tls_client.hpp"

namespace ornika {
namespace {

// Opens the gates on every way out of a test, so that no handler or loop is left waiting at one.
struct OpenOnExit {
  std::vector<Gate*> gates;
  ~OpenOnExit() {
    for (Gate* gate : gates) gate->Open();
  }
};

// Each request is resolved once; the resolution (its placement and parameters) travels with it to
// where it runs, inline or on a worker.
TEST_F(ServerTest, EachRequestIsResolvedOnceAndServedAsResolved) {
  std::atomic<int> resolutions{0};
  const RouteHandler echo = [](ResponseWriter& w, const Request& r, const RouteParams& params) {
    w.Write(params.ByName("path") + (r.clientGone.stop_possible() ? " on a worker" : " inline"));
  };
  StartServer(RequestHandler::Resolving(
      [&](const Request& r) {
        resolutions.fetch_add(1);
        Resolution resolved;
        resolved.placement.onWorker = r.path != "/inline";
        resolved.handler = &echo;
        resolved.params = RouteParams({{"path", r.path}});
        return resolved;
      },
      [](ResponseWriter& w, const Request& r, const Resolution& resolved) {
        (*resolved.handler)(w, r, resolved.params);
      }));
  HTTPSClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Get("/inline").body, "/inline inline");
  EXPECT_EQ(client.Get("/worker").body, "/worker on a worker");
  test::HTTP2TLSClient h2(Port(), "user", "password");
  EXPECT_EQ(h2.Await(h2.Get("/inline"), 10s).body, "/inline inline");
  EXPECT_EQ(h2.Await(h2.Get("/worker"), 10s).body, "/worker on a worker");
  EXPECT_EQ(resolutions.load(), 4);
  EXPECT_EQ(handled_.load(), 4);
}

// A request that leaves its order (about to wait for long) no longer holds up the requests queued
// behind it in that order; they are still served.
TEST_F(ServerTest, ARequestThatLeavesItsOrderNoLongerHoldsUpTheRequestsBehindIt) {
  Gate gate;
  StartServer(RequestHandler(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/slow") {
          r.leaveOrder();
          gate.Wait();
        }
        w.Write(r.path);
      },
      [](const Request&) { return Placement{.onWorker = true, .orderKey = "one TSE"}; }));
  auto slow = std::async(std::launch::async, [this] { return HTTPSClient("127.0.0.1", Port()).Get("/slow").body; });
  ASSERT_TRUE(gate.WaitForWaiters(1));
  HTTPSClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Get("/next").body, "/next") << "served while the first still waits";
  gate.Open();
  EXPECT_EQ(slow.get(), "/slow");
}

// A worker writes a keep-alive answer itself when the connection's loop is not using the
// connection: the answer reaches the client while the loop is busy with something else, and the
// connection serves on afterwards.
TEST_F(ServerTest, AWorkersAnswerReachesTheClientWithoutTheConnectionsLoop) {
  Gate handler;
  Gate loopBusy;
  const OpenOnExit openers{{&handler, &loopBusy}};
  ServerOptions options;
  options.ioThreads = 1;
  StartServer(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/first") handler.Wait();
        w.Write(r.path);
      },
      options);
  RawTLSConnection client("127.0.0.1", Port());
  ASSERT_EQ(client.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  ASSERT_TRUE(handler.WaitForWaiters(1));
  server_->PostToEachLoop([&](std::size_t) { loopBusy.Wait(); });
  ASSERT_TRUE(loopBusy.WaitForWaiters(1));
  handler.Open();
  EXPECT_NE(client.ReadUntil("/first", 10s).data.find("\r\n\r\n/first"), std::string::npos)
      << "answered while the loop is busy";
  loopBusy.Open();
  ASSERT_EQ(client.Send("GET /second HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  EXPECT_NE(client.ReadUntil("/second", 10s).data.find("/second"), std::string::npos);
}

}  // namespace
}  // namespace ornika
