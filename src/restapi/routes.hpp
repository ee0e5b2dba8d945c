// The REST API as a whole: the route table behind authentication, the admission control, and
// StartOrnikaServer, which serves it over TLS.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "restapi/auth_throttle.hpp"
#include "restapi/clients_manager.hpp"
#include "restapi/data_handlers.hpp"
#include "restapi/session_handlers.hpp"
#include "restapi/router.hpp"
#include "restapi/server.hpp"

namespace ornika {

// The user name every client presents.
inline constexpr const char* kAPIUser = "ornika";

struct APIRoute {
  const char* method;
  const char* pattern;
  void (*handler)(TSEDeviceList&, ResponseWriter&, const Request&, const RouteParams&);
  bool enableTooManyClientsDelay;  // only commands take part in admission control
};

// The route table, in registration order. Routes 2 and 3 share TSEHandler, which dispatches on
// the session-token and action segments (lock, unlock, readInfo, readWormStore).
inline constexpr std::array<APIRoute, 5> kAPIRoutes{{
    {"GET", "/ornika/api/v1/tses", ListConnectedTSEsHandler, false},
    {"GET", "/ornika/api/v1/tse/:serialNumber/:sessionToken", TSEHandler, false},
    {"GET", "/ornika/api/v1/tse/:serialNumber/:sessionToken/:path1", TSEHandler, false},
    {"POST", "/ornika/api/v1/tse/:serialNumber/:sessionToken/writeWormStore", WriteWormStoreHandler, false},
    {"POST", "/ornika/api/v1/tse/:serialNumber/:sessionToken/sendCommand", SendCommandHandler, true},
}};

// Registers the five routes, in order, each behind BasicAuth with kAPIUser and `APIToken`
// (admission control on the command route only) and one guard against token guessing for them
// all (none when `throttle` is null, for a harness that sends every request from one address),
// and PanicHandler as the recovery handler.
void RegisterHandlers(TSEDeviceList& connectedTSEs, Router& router, const std::string& APIToken,
                      std::shared_ptr<HTTPClientManagerInterface> httpClientsManager,
                      std::shared_ptr<AuthThrottle> throttle = std::make_shared<AuthThrottle>());

// The admission control for the flavour named `flavor`, or an error for an unknown flavour.
Result<std::shared_ptr<HTTPClientsManager>> NewHTTPClientsManager(const std::string& flavor);

// Builds router and admission control and serves them with `listener` on `port` ("IP:port");
// returns the error with which `listener` stopped serving.
Error StartOrnikaServer(TSEDeviceList& connectedTSEs, const Listener& listener, const std::string& port,
                        const std::string& APIToken, const std::string& certificate, const std::string& key,
                        const std::string& flavor);

}  // namespace ornika
