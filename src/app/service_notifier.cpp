/*
 * Turns the watchdog's settings, given as text, into an interval, with zero for a process that has
 * none.
 */
#include "app/service_notifier.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>

namespace ornika {
namespace {

std::optional<std::uint64_t> Decimal(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  std::uint64_t value = 0;
  const auto [stop, ec] = std::from_chars(text, end, value);
  // Refuses an empty text, an overflow and trailing characters: "30s" stops at the "s", short of
  // end.
  if (text == end || ec != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::chrono::milliseconds WatchdogInterval(const char* watchdogUsec, const char* watchdogPid, long pid) {
  if (watchdogPid != nullptr) {
    const auto owner = Decimal(watchdogPid);
    if (!owner || *owner != static_cast<std::uint64_t>(pid)) return std::chrono::milliseconds::zero();
  }
  const auto usec = Decimal(watchdogUsec);
  if (!usec) return std::chrono::milliseconds::zero();
  // Rounds down: 1500 microseconds give 1 ms, and 999 give zero, which reads as no watchdog.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(*usec));
}

}  // namespace ornika
