// HTTP Basic authentication, and the wrapper every route's handler runs in: authentication, the
// JSON content type, the request's debug log lines, on the command route client admission
// control (clients_manager.hpp), then the handler. Also the recovery handler for unexpected
// failures and the request text of log lines.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "restapi/auth_throttle.hpp"
#include "restapi/clients_manager.hpp"
#include "restapi/http_types.hpp"

namespace ornika {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// The credentials of an "Authorization" header value per RFC 7617 ("Basic" in any letter case,
// blanks, then base64 of "user:password" with the standard alphabet and padding), or nullopt
// when the value is missing or malformed.
std::optional<BasicCredentials> ParseBasicAuth(std::string_view authorization);

// Whether the texts are equal; the time taken depends on the length of `given` and on whether
// the lengths are equal, never on the content of `required`.
bool ConstantTimeEquals(std::string_view given, std::string_view required);

// The one user name and password every client presents, and the guard against guessing them.
class BasicAuthenticator {
 public:
  // No guard when `throttle` is null.
  BasicAuthenticator(std::string requiredUser, std::string requiredPassword, std::shared_ptr<AuthThrottle> throttle);

  // Whether the request carries exactly the credentials (both compared byte for byte). If not,
  // the refusal has been answered: 401 with WWW-Authenticate "Basic realm=Restricted", or 429
  // with Retry-After while the peer is refused for guessing (checked first, so the refusal tells
  // nothing about the credentials).
  bool Authenticate(const Request& r, ResponseWriter& w) const;

 private:
  std::string requiredUser_;
  std::string requiredPassword_;
  std::shared_ptr<AuthThrottle> throttle_;
};

// The request's method and URL as received, for log lines: "GET /ornika/api/v1/tses ".
std::string formatRequest(const Request& r);

RouteHandler BasicAuth(TSEDeviceList& connectedTSEs, ornikaHTTPHandler handler, std::string requiredUser,
                       std::string requiredPassword, std::shared_ptr<HTTPClientManagerInterface> httpClientsManager,
                       bool enableTooManyClientsDelay, std::shared_ptr<AuthThrottle> throttle = nullptr);

// The router's recovery handler: one error log line with the request, the failure and the call
// stack, then status 500 with an empty plain-text body.
void PanicHandler(ResponseWriter& w, const Request& r, std::exception_ptr recover);

}  // namespace ornika
