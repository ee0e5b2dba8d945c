/*
 * Splits a time into whole days and the rest of the day, and fills a std::tm from both with
 * <chrono> arithmetic alone.
 */
#include <chrono>

#include "platform/calendar.hpp"

namespace ornika::platform {

std::tm UTCCalendar(std::time_t t) {
  using namespace std::chrono;
  const sys_seconds point{seconds{t}};
  // Rounds down, not toward zero, so that the time of day stays non-negative before 1970: -1 gives
  // 31 December 1969 and 23:59:59.
  const sys_days day = floor<days>(point);
  const year_month_day date{day};
  const hh_mm_ss<seconds> time{point - day};
  std::tm fields{};
  fields.tm_year = static_cast<int>(date.year()) - 1900;
  fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  fields.tm_hour = static_cast<int>(time.hours().count());
  fields.tm_min = static_cast<int>(time.minutes().count());
  fields.tm_sec = static_cast<int>(time.seconds().count());
  fields.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  fields.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
  return fields;
}

}  // namespace ornika::platform
