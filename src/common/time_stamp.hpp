// The millisecond time stamps the service writes: "2026-03-01 14:05:09.042" at the start of a log
// line (local time) and "2026-03-01T14-05-09.042" in the name of a log backup (UTC, no colons so
// that it is a valid file name everywhere).
#pragma once

#include <chrono>
#include <string>

namespace ornika {

enum class TimeZone { UTC, Local };

// `t` as year-month-day, `dateTimeSeparator`, hour, minute and second joined by `timeSeparator`,
// a dot and the milliseconds; the seconds are whole seconds rounded down, also before 1970.
[[nodiscard]] std::string MillisecondTimeStamp(std::chrono::system_clock::time_point t, TimeZone zone,
                                               char dateTimeSeparator, char timeSeparator);

}  // namespace ornika
