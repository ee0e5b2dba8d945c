/*
 * Checks how requests are admitted and handed to the API's handlers, from the TLS connection
 * inwards. The first tests send real requests to a server without any TSE and tell the router's
 * answers, the credential check and the handlers apart by status and body. Others call
 * StartOrnikaServer with a substitute listener, or ask SessionActionIndex directly which entry of
 * kSessionActions a pair of segments selects. The last one calls TSEHandler on a reserved device,
 * to show that a missing token leaves the reservation and the device untouched.
 */
#include "api/routes.hpp"

#include <gtest/gtest.h>

#include "api/handlers_fixture.hpp"
#include "config/constants.hpp"
#include "devices/tse_device_list.hpp"
#include "support/api_test_server.hpp"
#include "support/memory_log_output.hpp"

namespace ornika {
namespace {

// The order of the members matters: the logger is built on logOutput_ and the server on tses_.
// Destruction runs in reverse, so the server ends before the device list and the log it was set up
// with.
class RoutesOverTLSTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::MemoryLogOutput> logOutput_ = std::make_shared<test::MemoryLogOutput>();
  // At Debug level, so that a count of zero rules out debug lines too.
  test::ScopedProcessLogger logger_{test::NewMemoryLogger(Level::Debug, logOutput_)};
  TSEDeviceList tses_{ContextFactory{}};
  test::APITestServer api_{tses_, "123456"};
};

TEST_F(RoutesOverTLSTest, OnlyTheRightCredentialsReachTheHandler) {
  // Three kinds of case: sendHeader false sends no Authorization header, sendHeader with an empty
  // rawHeader sends user and password as Basic credentials, and a rawHeader is sent unchanged,
  // with user and password unused.
  struct Case {
    const char* name;
    std::string user, password;
    bool sendHeader;
    std::string rawHeader;  // sent as it is when set
  };
  const Case cases[] = {
      {"no header", "", "", false, ""},
      {"malformed header", "", "", true, "Basic not*base64"},
      {"wrong user", "admin", "123456", true, ""},
      {"user in other letter case", "ORNIKA", "123456", true, ""},
      {"wrong token", "ornika", "123457", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client for each case, so that credentials set for one do not carry over to the next;
    // false leaves out those that Client() sends by default.
    test::HTTPSClient client = api_.Client(false);
    if (c.sendHeader && c.rawHeader.empty()) client.SetBasicAuth(c.user, c.password);
    test::HeaderList headers;
    if (!c.rawHeader.empty()) headers.emplace_back("Authorization", c.rawHeader);
    const auto res = client.Request("GET", "/ornika/api/v1/tses", "", headers);
    EXPECT_EQ(res.status, 401);
    EXPECT_EQ(res.Header("WWW-Authenticate"), "Basic realm=Restricted");
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(res.body, "Unauthorized\n");
  }
  // Has to come before the accepted request below, which does write to the log.
  EXPECT_EQ(logOutput_->Count(), 0U) << "refused requests are not logged";

  test::HTTPSClient client = api_.Client();
  const auto res = client.Get("/ornika/api/v1/tses");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, "[]\n");
  EXPECT_NE(logOutput_->Text().find("GET /ornika/api/v1/tses ->done"), std::string::npos);
}

TEST_F(RoutesOverTLSTest, RouterAnswersComeBeforeAuthentication) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* location;
    const char* allow;
    const char* body;
  };
  // No case sends credentials, so a 401 marks the paths that matched a route, and every other
  // status was given by the router alone. GET .../3/sendCommand is a 401 and not a 405 because the
  // GET session route takes any last segment. The 405 for HEAD has no body here, as HTTP demands.
  const Case cases[] = {
      {"GET", "/ornika/api/v1/tses/", 301, "/ornika/api/v1/tses", "",
       "<a href=\"/ornika/api/v1/tses\">Moved Permanently</a>.\n"},
      {"GET", "/ORNIKA/API/V1/TSES?a=b", 301, "/ornika/api/v1/tses?a=b", "",
       "<a href=\"/ornika/api/v1/tses?a=b\">Moved Permanently</a>.\n"},
      {"POST", "/ornika/api/v1/tse/0A1B/3/sendCommand/", 307, "/ornika/api/v1/tse/0A1B/3/sendCommand", "", ""},
      {"POST", "/ornika/api/v1/tses", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
      {"OPTIONS", "/ornika/api/v1/tse/0A1B/3/sendCommand", 200, "", "GET, OPTIONS, POST", ""},
      {"OPTIONS", "/ornika/api/v1/tse/0A1B/3/writeWormStore", 200, "", "GET, OPTIONS, POST", ""},
      {"OPTIONS", "/ornika/api/v1/tse/0A1B/lock", 200, "", "GET, OPTIONS", ""},
      {"GET", "/ornika/api/v1/nothing", 404, "", "", "404 page not found\n"},
      {"HEAD", "/ornika/api/v1/tses", 405, "", "GET, OPTIONS", ""},
      {"GET", "/ornika/api/v1/tse/0A1B/3/sendCommand", 401, "", "", "Unauthorized\n"},
      {"GET", "/ornika/api/v1/tse/0A1B/3/writeWormStore", 401, "", "", "Unauthorized\n"},
      {"POST", "/ornika/api/v1/tse/0A1B/3/writeWormStore", 401, "", "", "Unauthorized\n"},
      {"POST", "/ornika/api/v1/tse/0A1B/3/sendCommand", 401, "", "", "Unauthorized\n"},
  };
  test::HTTPSClient client = api_.Client(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const auto res = client.Request(c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Header("Location"), c.location);
    EXPECT_EQ(res.Header("Allow"), c.allow);
    EXPECT_EQ(res.body, c.body);
  }
  // Neither the refusals nor the redirects close the connection.
  EXPECT_EQ(client.ConnectionsOpened(), 1);
}

TEST_F(RoutesOverTLSTest, AuthenticatedAnswersOnEveryRoute) {
  // No TSE is connected: each route's handler answers, as JSON unless with a plain-text error.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* contentType;
  };
  const Case cases[] = {
      {"GET", "/ornika/api/v1/tses", 200, "application/json"},
      {"GET", "/ornika/api/v1/tse/0a1b/lock", 404, "text/plain; charset=utf-8"},
      {"GET", "/ornika/api/v1/tse/0a1b/1/readInfo", 404, "text/plain; charset=utf-8"},
      {"POST", "/ornika/api/v1/tse/0a1b/1/writeWormStore", 404, "text/plain; charset=utf-8"},
      {"POST", "/ornika/api/v1/tse/0a1b/1/sendCommand", 404, "text/plain; charset=utf-8"},
  };
  test::HTTPSClient client = api_.Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // The POST body is well formed ("AA==" is one zero byte), so the 404 cannot be blamed on it.
    const auto res =
        client.Request(c.method, c.target, std::string_view(c.method) == "POST" ? "{\"data\":\"AA==\"}" : "");
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.Header("Content-Type"), c.contentType);
  }
}

TEST(StartOrnikaServerTest, ServesWithTheListenerAndReturnsItsError) {
  TSEDeviceList tses{ContextFactory{}};
  std::string seen;
  // Takes the place of the real listener: it opens no socket, notes what it was given and fails at
  // once. The word "handler" is added only if the handler passed in is not empty.
  const Listener failing = [&](const ListenAddress& address, const std::string& certificate, const std::string& key,
                               RequestHandler handler) -> Result<void> {
    seen = ListenAddressText(address) + " " + certificate + " " + key + (handler ? " handler" : "");
    return std::unexpected(NewError("listen tcp 1.2.3.4:4433: bind: cannot assign requested address"));
  };
  const Result<void> served = StartOrnikaServer(tses, failing, {.host = "1.2.3.4", .port = 4433}, "123456",
                                                "/x/server.crt", "/x/server.key", SupportedFlavors.at("Quandel"));
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().Text(), "listen tcp 1.2.3.4:4433: bind: cannot assign requested address");
  EXPECT_EQ(seen, "1.2.3.4:4433 /x/server.crt /x/server.key handler");
}

TEST(StartOrnikaServerTest, AdmissionControlTakesTheFlavoursClientsPerTSE) {
  const std::pair<const char*, int> cases[] = {{"Torva", 50}, {"Quandel", 3}, {"DalvexDistribution", 5}};
  for (const auto& [flavor, perTSE] : cases) {
    SCOPED_TRACE(flavor);
    auto manager = NewHTTPClientsManager(SupportedFlavors.at(flavor));
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->MaxClients(), perTSE);
  }
}

// The choice among the session actions, which the router makes once when it resolves a request
// on a GET route with a session-token segment: first match first, segments compared exactly.
TEST(SessionActionTest, ChosenByTheTokenAndActionSegments) {
  // One past the last index stands for no action.
  const std::size_t none = kSessionActions.size();
  // "lock" with an empty action gives 0, but "lock" with "readInfo" falls through to 1, whose
  // token may be any non-empty text. "+07" passes for the same reason: the choice does not parse
  // the token.
  const struct {
    const char* token;
    const char* action;
    std::size_t chosen;
  } cases[] = {
      {"lock", "", 0},         {"lock", "readInfo", 1}, {"7", "readInfo", 1},
      {"7", "unlock", 2},      {"lock", "unlock", 2},   {"+07", "readWormStore", 3},
      {"7", "", none},         {"", "readInfo", none},  {"7", "sendCommand", none},
      {"7", "ReadInfo", none}, {"LOCK", "", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.token) + "/" + c.action);
    EXPECT_EQ(SessionActionIndex(test::SessionParams("0a1b", c.token, c.action)), c.chosen);
  }
}

using RouteTableTest = test::HandlersTest;

// The session actions other than the lock take any session-token segment but an empty one: a
// path with the token left out is no action (404, empty body, nothing logged), whichever action
// it names, and the TSE is not asked.
TEST_F(RouteTableTest, SessionActionsWithoutATokenSegmentAreNoActions) {
  // The TSE must be locked first, or the final check could not show that unlock without a token
  // did nothing.
  ASSERT_EQ(Device()->Reserve(LockingTimeout), 1);
  out_->Clear();
  for (const auto& action : kSessionActions) {
    // Skips the lock, whose token segment is a fixed word.
    if (action.token != kAnySessionToken) continue;
    SCOPED_TRACE(std::string(action.action));
    test::ExpectAnswer(
        Call(TSEHandler, test::SessionParams(test::kSerial, "", std::string(action.action)), "offset=0&numblocks=1"),
        {404, test::kPlainText, "\n"});
    EXPECT_EQ(out_->Count(), 0U);
    EXPECT_EQ(DataCalls(), 0);
  }
  EXPECT_TRUE(Device()->IsTSELocked()) << "not unlocked either";
}

}  // namespace
}  // namespace ornika
