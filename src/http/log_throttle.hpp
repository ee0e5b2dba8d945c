// Lets a recurring log line through at most once per interval, so that a flood of refused
// connections or requests cannot flood the log with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace ornika {

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(std::chrono::nanoseconds interval) : interval_(interval) {}

  // The number of occurrences held back since the last line when the line may be written now
  // (the first occurrence always may), or nullopt when it must be held back.
  std::optional<std::uint64_t> Allow(Clock::time_point now = Clock::now());

 private:
  const std::chrono::nanoseconds interval_;
  std::mutex mutex_;  // guards last_ and heldBack_
  std::optional<Clock::time_point> last_;
  std::uint64_t heldBack_ = 0;
};

}  // namespace ornika
