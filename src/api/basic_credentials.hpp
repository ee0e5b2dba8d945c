// HTTP Basic authentication: the credentials in a request's header, and the one user name and
// password every client presents, with the guard against guessing them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth_throttle.hpp"
#include "http/http_types.hpp"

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
  std::string usualAuthorization_;  // "Basic " and the canonical base64 of "user:password"
  std::shared_ptr<AuthThrottle> throttle_;
};

}  // namespace ornika
