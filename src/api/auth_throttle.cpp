/*
 * Keeps a table of addresses with recent failed authentications and turns too many failures into a
 * timed refusal. RecordFailure counts and sets the end of a refusal; RetryAfter only compares that
 * end with the clock, so a refusal runs out without any timer. Both work under one mutex, and
 * Forget and Warn are called with it already held. RefuseThrottled turns the result into the HTTP
 * answer.
 */
#include "api/auth_throttle.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "api/clients_manager.hpp"
#include "api/error_answers.hpp"
#include "common/format.hpp"
#include "logging/logger.hpp"

namespace ornika {

// Text that does not parse as an IP address stays its own key. "[2001:db8:1:2:3::9]:443" gives
// "2001:db8:1:2::/64".
std::string ThrottleKey(std::string_view ipPort) {
  std::string address = ClientKey(ipPort);
  boost::system::error_code ec;
  const auto ip = boost::asio::ip::make_address(address, ec);
  if (ec || !ip.is_v6()) return address;
  auto bytes = ip.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

AuthThrottle::AuthThrottle() : AuthThrottle(Options{}) {}

AuthThrottle::AuthThrottle(Options options) : options_(std::move(options)) {}

AuthThrottle::TimePoint AuthThrottle::Now() const {
  return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
}

std::optional<std::chrono::seconds> AuthThrottle::RetryAfter(std::string_view ipPort) {
  std::lock_guard lock(mutex_);
  if (addresses_.empty()) return std::nullopt;  // nobody has failed lately: no key to work out
  const auto found = addresses_.find(ThrottleKey(ipPort));
  if (found == addresses_.end()) return std::nullopt;
  const auto now = Now();
  const auto left = found->second.blockedUntil - now;
  if (left <= std::chrono::nanoseconds::zero()) return std::nullopt;
  // Rounded up so that a refusal with 0.2 s left reports 1 and not 0.
  return std::chrono::ceil<std::chrono::seconds>(left);
}

void AuthThrottle::RecordFailure(std::string_view ipPort) {
  const std::string key = ThrottleKey(ipPort);
  std::lock_guard lock(mutex_);
  const auto now = Now();
  // Must come before try_emplace: the reference taken below would dangle if its entry were erased.
  Forget(now);
  auto [it, added] = addresses_.try_emplace(key);
  Address& a = it->second;
  if (added || Quiet(a, now)) a = Address{now, 0, now, {}, now};
  if (now - a.windowStart >= options_.window) {
    a.windowStart = now;
    a.failures = 0;
  }
  a.lastFailure = now;
  if (++a.failures < options_.maxFailures) return;
  // Doubling the refusal each time keeps a patient guesser to a few guesses an hour.
  a.lastBlock = a.lastBlock == std::chrono::nanoseconds::zero() ? options_.window
                                                                : std::min(2 * a.lastBlock, options_.longestBlock);
  // With the defaults the refusals last 60 s, 120 s, 240 s and so on; the seventh would be 3840 s
  // and is cut to 3600 s.
  a.blockedUntil = now + a.lastBlock;
  // The next count gets its full window after the refusal ends, not during it.
  a.windowStart = a.blockedUntil;
  a.failures = 0;
  Warn(key, a.lastBlock, now);
}

std::size_t AuthThrottle::RememberedForTesting() const {
  std::lock_guard lock(mutex_);
  return addresses_.size();
}

// An address is quiet when neither a failure nor a refusal of it was within the longest refusal.
bool AuthThrottle::Quiet(const Address& a, TimePoint now) const {
  // Taking the later of the two times keeps the doubling alive after a long refusal: an hour's
  // refusal must be followed by another hour without failures.
  return now - std::max(a.lastFailure, a.blockedUntil) >= options_.longestBlock;
}

// Addresses that are not refused and have been quiet for the longest refusal are as new ones.
void AuthThrottle::Forget(TimePoint now) {
  std::erase_if(addresses_, [&](const auto& entry) { return Quiet(entry.second, now); });
}

void AuthThrottle::Warn(const std::string& key, std::chrono::nanoseconds block, TimePoint now) {
  // One timestamp serves all addresses, so a warning held back for one address is dropped, not
  // written later.
  if (lastWarning_ && now - *lastWarning_ < options_.warningInterval) return;
  lastWarning_ = now;
  log.Warn("Too many failed authentications from {}, its requests are refused for {}", key, ShortDuration(block));
}

bool RefuseThrottled(AuthThrottle& throttle, const Request& r, ResponseWriter& w) {
  const auto retryAfter = throttle.RetryAfter(r.remoteAddr);
  if (!retryAfter) return false;
  w.Header().Set("Retry-After", std::to_string(retryAfter->count()));
  AnswerError(w, APIError::TooManyFailures);
  return true;
}

}  // namespace ornika
