// The API's recovery handler over the real server: a handler that panics is answered 500 with the
// recovery's log line, and its connection goes on serving.
#include "api/auth.hpp"

#include <gtest/gtest.h>

#include "http/router.hpp"
#include "http/server_fixture.hpp"
#include "logging/logger.hpp"

namespace ornika {
namespace {

TEST_F(ServerTest, PanickingHandlerGives500AndTheNextRequestSucceeds) {
  Router router;
  router.Handle("GET", "/panic",
                [](ResponseWriter&, const Request&, const RouteParams&) { log.Panic("handler failed"); });
  router.Handle("GET", "/ok", [](ResponseWriter& w, const Request&, const RouteParams&) { w.Write("fine"); });
  router.SetPanicHandler(PanicHandler);
  StartServer([&router](ResponseWriter& w, const Request& r) { router.ServeHTTP(w, r); });
  HTTPSClient client("127.0.0.1", Port());
  const auto failed = client.Get("/panic?x=1");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "\n");
  EXPECT_EQ(failed.Header("Content-Type"), "text/plain; charset=utf-8");
  const auto messages = test::Messages(*logOutput_);
  ASSERT_EQ(messages.size(), 2U);  // the panic line, then the recovery line
  EXPECT_EQ(
      messages[1].rfind("Server recovered from panic, request: GET /panic?x=1 , error: handler failed, stack: ", 0), 0U)
      << messages[1];
  EXPECT_EQ(client.Get("/ok").body, "fine");
  EXPECT_EQ(client.ConnectionsOpened(), 1) << "the connection survives the failure";
}

}  // namespace
}  // namespace ornika
