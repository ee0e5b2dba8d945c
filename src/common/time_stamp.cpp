/*
 * Splits a time point into whole seconds, which a platform calendar turns into date fields, and
 * the milliseconds left over.
 */
#include "common/time_stamp.hpp"

#include <fmt/format.h>

#include <ctime>

#include "platform/calendar.hpp"

namespace ornika {

std::string MillisecondTimeStamp(std::chrono::system_clock::time_point t, TimeZone zone, char dateTimeSeparator,
                                 char timeSeparator) {
  using namespace std::chrono;
  const auto sinceEpoch = t.time_since_epoch();
  // floor rounds towards the past, where duration_cast would round towards zero, so the remainder
  // is never negative: -0.25 s gives second -1 and 750 ms.
  const auto secs = floor<seconds>(sinceEpoch);
  const auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  const auto tt = static_cast<std::time_t>(secs.count());
  const std::tm fields = zone == TimeZone::UTC ? platform::UTCCalendar(tt) : platform::LocalCalendar(tt);
  return fmt::format("{:04}-{:02}-{:02}{}{:02}{}{:02}{}{:02}.{:03}", fields.tm_year + 1900, fields.tm_mon + 1,
                     fields.tm_mday, dateTimeSeparator, fields.tm_hour, timeSeparator, fields.tm_min, timeSeparator,
                     fields.tm_sec, millis);
}

}  // namespace ornika
