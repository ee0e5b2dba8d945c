/*
 * Counts the calls that fall inside the interval and hands that count to the next call let
 * through.
 */
#include "http/log_throttle.hpp"

namespace ornika {

std::optional<std::uint64_t> LogThrottle::Allow(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (last_ && now - *last_ < interval_) {
    ++heldBack_;
    return std::nullopt;
  }
  last_ = now;
  const std::uint64_t heldBack = heldBack_;
  heldBack_ = 0;
  return heldBack;
}

}  // namespace ornika
