// The wrapper every route's handler runs in: authentication (basic_credentials.hpp), the JSON
// content type, the request's debug log lines, on the command route client admission control
// (clients_manager.hpp), then the handler. Also the router's recovery handler for unexpected
// failures and the request text of log lines.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "api/auth_throttle.hpp"
#include "api/clients_manager.hpp"
#include "api/endpoint.hpp"
#include "http/http_types.hpp"

namespace ornika {

// The request's method and URL as received, for log lines: "GET /ornika/api/v1/tses ".
std::string formatRequest(const Request& r);

RouteHandler BasicAuth(TSEDeviceList& connectedTSEs, ornikaHTTPHandler handler, std::string requiredUser,
                       std::string requiredPassword, std::shared_ptr<HTTPClientManagerInterface> httpClientsManager,
                       bool enableTooManyClientsDelay, std::shared_ptr<AuthThrottle> throttle = nullptr);

// The router's recovery handler: one error log line with the request, the failure and the call
// stack, then status 500 with an empty plain-text body.
void PanicHandler(ResponseWriter& w, const Request& r, std::exception_ptr recover);

}  // namespace ornika
