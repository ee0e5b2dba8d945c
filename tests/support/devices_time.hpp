// Time-zone control and local calendar times for tests of the certificate rule. The service reads
// the process's time zone; a test sets it for its own duration.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ornika::test {

// Sets TZ (and tzset) for the object's life, then restores what was there.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Central European time with its summer time, as a POSIX rule (needs no time-zone database).
inline constexpr const char* kCentralEuropeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// The point in time of this wall-clock time in the current local zone.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour = 0, int minute = 0,
                                                int second = 0);

// "2021-05-01 10:00:00" in the current local zone.
std::string LocalText(std::chrono::system_clock::time_point t);

}  // namespace ornika::test
