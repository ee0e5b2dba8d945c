#include "api/basic_credentials.hpp"

#include <openssl/crypto.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <span>

#include "api/base64.hpp"
#include "api/error_answers.hpp"
#include "http/field_lookup.hpp"

namespace ornika {
namespace {

// The credentials' base64: the shared strict decoder, without the line breaks that it skips in
// request bodies (a header field holds none).
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  auto bytes = Base64Decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::optional<BasicCredentials> ParseBasicAuth(std::string_view authorization) {
  constexpr std::string_view kScheme = "Basic";
  if (authorization.size() <= kScheme.size() ||
      !boost::beast::iequals(authorization.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view token = authorization.substr(kScheme.size());
  if (token.front() != ' ') return std::nullopt;
  token.remove_prefix(token.find_first_not_of(' ') == std::string_view::npos ? token.size()
                                                                             : token.find_first_not_of(' '));
  const auto decoded = DecodeBase64(token);
  if (!decoded) return std::nullopt;
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool ConstantTimeEquals(std::string_view given, std::string_view required) {
  if (given.size() != required.size()) {
    // The same work as a comparison of this length, so a wrong length takes no shortcut.
    (void)CRYPTO_memcmp(given.data(), given.data(), given.size());
    return false;
  }
  return CRYPTO_memcmp(given.data(), required.data(), given.size()) == 0;
}

BasicAuthenticator::BasicAuthenticator(std::string requiredUser, std::string requiredPassword,
                                       std::shared_ptr<AuthThrottle> throttle)
    : requiredUser_(std::move(requiredUser)),
      requiredPassword_(std::move(requiredPassword)),
      throttle_(std::move(throttle)) {
  // A user name with a colon could never be presented, so it has no usual form either.
  if (requiredUser_.find(':') == std::string::npos) {
    const std::string credentials = requiredUser_ + ":" + requiredPassword_;
    usualAuthorization_ = "Basic " + Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(credentials.data()),
                                                            credentials.size()));
  }
}

bool BasicAuthenticator::Authenticate(const Request& r, ResponseWriter& w) const {
  if (throttle_ && RefuseThrottled(*throttle_, r, w)) return false;
  const std::string_view authorization = FirstFieldValue(r.headers, boost::beast::http::field::authorization);
  // Clients send the credentials in their usual form, which is recognised without decoding them;
  // every other form is decoded and compared.
  if (!usualAuthorization_.empty() && ConstantTimeEquals(authorization, usualAuthorization_)) return true;
  const auto credentials = ParseBasicAuth(authorization);
  // Both comparisons always run (no short cut), so the time does not tell which one failed.
  const bool authenticated = credentials.has_value() &&
                             (static_cast<unsigned>(ConstantTimeEquals(credentials->user, requiredUser_)) &
                              static_cast<unsigned>(ConstantTimeEquals(credentials->password, requiredPassword_))) != 0;
  if (authenticated) return true;
  if (throttle_) throttle_->RecordFailure(r.remoteAddr);
  AnswerError(w, APIError::Unauthorized);
  return false;
}

}  // namespace ornika
