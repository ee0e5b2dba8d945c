#include "devices/calendar_months.hpp"

#include <ctime>

#include "platform/calendar.hpp"

namespace ornika {

std::chrono::system_clock::time_point AddCalendarMonths(std::chrono::system_clock::time_point t, int months) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(t);
  const auto fraction = t - whole;
  const std::time_t tt = system_clock::to_time_t(time_point_cast<system_clock::duration>(whole));
  std::tm local = platform::LocalCalendar(tt);
  local.tm_mon += months;  // mktime normalises the month into the year and the day into the month
  local.tm_isdst = -1;     // the offset of the new date, not of the old one
  const std::time_t moved = std::mktime(&local);
  return system_clock::from_time_t(moved) + fraction;
}

}  // namespace ornika
