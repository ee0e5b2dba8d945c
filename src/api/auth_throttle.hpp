// The guard against guessing the API token: failed authentications are counted per client
// address, and an address that fails too often within a short window is refused (429 with
// Retry-After) for a while, each further time for twice as long up to an hour. A client that
// sends the right credentials never fails and so is never refused; the refusal comes before the
// credentials are looked at, so it tells a guesser nothing about its guesses.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/http_types.hpp"

namespace ornika {

// The key of a peer "address:port" for the throttle: the address without its port; for IPv6 its
// first four groups (the /64 network), since one host can take any address within it.
std::string ThrottleKey(std::string_view ipPort);

class AuthThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    // Failures an address may have within `window` before it is refused.
    int maxFailures = 10;
    std::chrono::nanoseconds window = std::chrono::seconds(60);
    // The first refusal lasts `window`; each following one twice as long as the one before, up to
    // `longestBlock`. An address with no failure for `longestBlock` starts again from the first.
    std::chrono::nanoseconds longestBlock = std::chrono::hours(1);
    // At most one warning about refused addresses in this time.
    std::chrono::nanoseconds warningInterval = std::chrono::seconds(60);
    Clock clock;  // default: std::chrono::steady_clock::now
  };

  AuthThrottle();
  explicit AuthThrottle(Options options);

  // How long the peer's requests are still refused, rounded up to whole seconds; nullopt when
  // they are not.
  [[nodiscard]] std::optional<std::chrono::seconds> RetryAfter(std::string_view ipPort);
  // Counts a failed authentication of the peer.
  void RecordFailure(std::string_view ipPort);

  // Addresses remembered right now (for tests).
  [[nodiscard]] std::size_t RememberedForTesting() const;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Address {
    TimePoint windowStart;
    int failures = 0;
    TimePoint lastFailure;
    std::chrono::nanoseconds lastBlock{0};  // 0: not refused since its last quiet spell
    TimePoint blockedUntil;
  };

  [[nodiscard]] TimePoint Now() const;
  [[nodiscard]] bool Quiet(const Address& a, TimePoint now) const;
  void Forget(TimePoint now);
  void Warn(const std::string& key, std::chrono::nanoseconds block, TimePoint now);

  const Options options_;
  mutable std::mutex mutex_;  // guards everything below
  std::unordered_map<std::string, Address> addresses_;
  std::optional<TimePoint> lastWarning_;
};

// Answers 429 "Too Many Requests" with Retry-After when the request's peer is refused; true then.
bool RefuseThrottled(AuthThrottle& throttle, const Request& r, ResponseWriter& w);

}  // namespace ornika
