// The REST API as a whole: the route table, the session actions it leads to, and
// StartOrnikaServer, which serves it over TLS. Every route runs behind authentication
// (auth.hpp); endpoints that need the session token run behind the token check, written
// TokenChecked<...> in the tables (session_check.hpp); only commands take part in the client
// admission control (clients_manager.hpp).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "api/auth_throttle.hpp"
#include "api/clients_manager.hpp"
#include "api/data_handlers.hpp"
#include "api/session_check.hpp"
#include "api/session_handlers.hpp"
#include "api/status_handler.hpp"
#include "common/error.hpp"
#include "common/listen_address.hpp"
#include "config/constants.hpp"
#include "http/request_handler.hpp"
#include "http/router.hpp"

namespace ornika {

// The user name every client presents.
inline constexpr const char* kAPIUser = "ornika";

struct APIRoute {
  const char* method;
  const char* pattern;
  EndpointFunction handler;
  bool enableTooManyClientsDelay;  // whether the request takes part in admission control
  // Whether the handler may wait for a TSE or a session: such requests run on a worker thread,
  // the others where the request was read.
  bool mayWait;
  // Whether the requests for one TSE run one after another, in the order they came: they would
  // queue for the TSE anyway, and in order one worker serves them all (see WorkerPool).
  bool inOrderPerTSE;
};

// The route table, in registration order. The two GET routes with a session-token segment lead
// to TSEHandler, a session action (below) picked by that segment and the one after it; the
// router makes that choice once, when it resolves the request (RegisterHandlers).
// clang-format off
inline constexpr std::array<APIRoute, 5> kAPIRoutes{{
    // method  path                                                          handler                        admission  may wait  in order
    {"GET",  "/ornika/api/v1/tses",                                          ListConnectedTSEsHandler,      false,     false,    false},
    {"GET",  "/ornika/api/v1/tse/:serialNumber/:sessionToken",               TSEHandler,                    false,     true,     false},
    {"GET",  "/ornika/api/v1/tse/:serialNumber/:sessionToken/:path1",        TSEHandler,                    false,     true,     false},
    {"POST", "/ornika/api/v1/tse/:serialNumber/:sessionToken/writeWormStore", TokenChecked<WriteWormStore>, false,     true,     true},
    {"POST", "/ornika/api/v1/tse/:serialNumber/:sessionToken/sendCommand",   TokenChecked<SendCommand>,     true,      true,     true},
}};
// clang-format on

// The status route, registered after the table (its handler holds the service's identity and
// the admission control); like the list it never waits.
inline constexpr const char* kStatusRoute = "/ornika/api/v1/status";

// A session action of the GET routes with a session-token segment.
struct SessionAction {
  std::string_view token;   // the session-token segment: "lock", or kAnySessionToken
  std::string_view action;  // the segment after it; empty when there is none
  EndpointFunction handler;
};
// Any session-token segment but an empty one.
inline constexpr std::string_view kAnySessionToken{};

// TSEHandler's choice, first match first, segments compared exactly. So "lock" stands in the
// token's place to open a session, and a session's requests put the token there; any other pair
// of segments, or an empty token segment, is answered 404 with an empty body.
// clang-format off
inline constexpr std::array<SessionAction, 4> kSessionActions{{
    // token segment    action segment    handler
    {"lock",            "",               LockHandler},
    {kAnySessionToken,  "readInfo",       TokenChecked<ReadInfo>},
    {kAnySessionToken,  "unlock",         TokenChecked<Unlock, TokenRefusal::Quiet>},
    {kAnySessionToken,  "readWormStore",  TokenChecked<ReadWormStore>},
}};
// clang-format on

// The session action that the route parameters "sessionToken" and "path1" choose: its index in
// kSessionActions, or kSessionActions.size() for none (answered 404 with an empty body).
[[nodiscard]] std::size_t SessionActionIndex(const RouteParams& params);
void NoSessionActionHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r,
                            const RouteParams& params);

// The words that stand in the place of route parameters (the session actions, and the fixed last
// segments of the POST routes, which the GET route with an action segment matches too), so that
// the router redirects them from other letter case as it does the fixed segments.
void AddSessionActionWords(Router& router);

// Registers the route table, in order, and the status route with `identity`, each route behind
// BasicAuth with kAPIUser and `APIToken` and one guard against token guessing for them all (none
// when `throttle` is null, for a harness that sends every request from one address), and
// PanicHandler as the recovery handler.
void RegisterHandlers(TSEDeviceList& connectedTSEs, Router& router, const std::string& APIToken,
                      std::shared_ptr<HTTPClientManagerInterface> httpClientsManager,
                      std::shared_ptr<AuthThrottle> throttle = std::make_shared<AuthThrottle>(),
                      ServiceIdentity identity = {});

// Whether the route parameters name the session that holds its TSE right now (a serial number
// and the token of the session that holds that TSE): such a request is never refused by the bound
// on requests in flight, so that a session can always finish, however many requests wait for it.
[[nodiscard]] bool HoldsItsTSE(TSEDeviceList& connectedTSEs, const RouteParams& params);

// The admission control for the clients per TSE of `flavor`.
[[nodiscard]] std::shared_ptr<HTTPClientsManager> NewHTTPClientsManager(const Flavor& flavor);

// Builds router and admission control for `flavor` and serves them with `listener` on `address`;
// returns the error with which `listener` stopped serving.
[[nodiscard]] Result<void> StartOrnikaServer(TSEDeviceList& connectedTSEs, const Listener& listener,
                                             const ListenAddress& address, const std::string& APIToken,
                                             const std::string& certificate, const std::string& key,
                                             const Flavor& flavor);

}  // namespace ornika
