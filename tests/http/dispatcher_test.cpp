// The dispatcher over a real server: what a request is resolved to on the thread that read it is
// what serves it, over either protocol, and a request run in an order can let the requests behind
// it go on.
#include "http/dispatcher.hpp"

#include <atomic>
#include <future>
#include <string>

#include "server_fixture.hpp"
#include "support/http2_tls_client.hpp"

namespace ornika {
namespace {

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

}  // namespace
}  // namespace ornika
