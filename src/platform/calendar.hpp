// Calendar fields of a point in time, in UTC or in the machine's time zone, for every time that
// the C library can represent (also before 1970, which Windows' own conversion refuses).
#pragma once

#include <ctime>

namespace ornika::platform {

// The UTC fields of `t` (tm_wday and tm_yday too; tm_isdst 0). Computed by the service itself,
// the same on every system.
[[nodiscard]] std::tm UTCCalendar(std::time_t t);
// The local fields of `t`. Where the system cannot convert `t` (Windows before 1970), the zone's
// offset of January 1970 is applied to the UTC fields.
[[nodiscard]] std::tm LocalCalendar(std::time_t t);

}  // namespace ornika::platform
