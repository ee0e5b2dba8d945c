#include "common/time_stamp.hpp"

#include <cstdio>
#include <ctime>

namespace ornika {

std::string MillisecondTimeStamp(std::chrono::system_clock::time_point t, TimeZone zone, char dateTimeSeparator,
                                 char timeSeparator) {
  using namespace std::chrono;
  const auto sinceEpoch = t.time_since_epoch();
  const auto secs = floor<seconds>(sinceEpoch);
  const auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  const auto tt = static_cast<std::time_t>(secs.count());
  std::tm fields{};
  if (zone == TimeZone::UTC) {
    gmtime_r(&tt, &fields);
  } else {
    localtime_r(&tt, &fields);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d%c%02d%c%02d.%03d", fields.tm_year + 1900, fields.tm_mon + 1,
                fields.tm_mday, dateTimeSeparator, fields.tm_hour, timeSeparator, fields.tm_min, timeSeparator,
                fields.tm_sec, static_cast<int>(millis));
  return text;
}

}  // namespace ornika
