// localtime_s refuses times before 1970 (and after 3000) and leaves its result undefined then.
#include "platform/calendar.hpp"

namespace ornika::platform {
namespace {

// Two days after the epoch: a local time that every time zone can convert.
constexpr std::time_t kEarlyReference = 2 * 24 * 60 * 60;

// The zone's offset from UTC in seconds at `reference`, from the two conversions of one time.
long long OffsetAt(std::time_t reference) {
  std::tm local{};
  if (::localtime_s(&local, &reference) != 0) return 0;
  const std::tm utc = UTCCalendar(reference);
  const long long dayDifference = local.tm_yday - utc.tm_yday;
  return ((dayDifference * 24 + (local.tm_hour - utc.tm_hour)) * 60 + (local.tm_min - utc.tm_min)) * 60 +
         (local.tm_sec - utc.tm_sec);
}

}  // namespace

std::tm LocalCalendar(std::time_t t) {
  std::tm fields{};
  if (::localtime_s(&fields, &t) == 0) return fields;
  std::tm shifted = UTCCalendar(static_cast<std::time_t>(t + OffsetAt(kEarlyReference)));
  shifted.tm_isdst = 0;
  return shifted;
}

}  // namespace ornika::platform
