/*
 * Checks the conversion of a time_t into calendar fields, in UTC against known dates and in local
 * time against bounds that hold in whatever zone the machine has. Negative times, before 1970, are
 * the focus of both.
 */
#include "platform/calendar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace ornika::platform {
namespace {

TEST(PlatformCalendarTest, UTCFieldsAlsoBefore1970) {
  // Years and months are written as people read them, so the checks add 1900 and 1. Weekdays count
  // from Sunday as 0 and days of the year from 0: 29 February 2000 is 31 + 28 = 59.
  struct Case {
    std::time_t t;
    int year, month, day, hour, minute, second, weekday, yearDay;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4, 0},
      {-1, 1969, 12, 31, 23, 59, 59, 3, 364},
      {-2208988800, 1900, 1, 1, 0, 0, 0, 1, 0},
      {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
      {1616062502, 2021, 3, 18, 10, 15, 2, 4, 76},
      {253402300799, 9999, 12, 31, 23, 59, 59, 5, 364},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const std::tm f = UTCCalendar(c.t);
    EXPECT_EQ(f.tm_year + 1900, c.year);
    EXPECT_EQ(f.tm_mon + 1, c.month);
    EXPECT_EQ(f.tm_mday, c.day);
    EXPECT_EQ(f.tm_hour, c.hour);
    EXPECT_EQ(f.tm_min, c.minute);
    EXPECT_EQ(f.tm_sec, c.second);
    EXPECT_EQ(f.tm_wday, c.weekday);
    EXPECT_EQ(f.tm_yday, c.yearDay);
  }
}

// A local time before 1970 is a real date in the machine's zone, at most a day from UTC (Windows'
// own conversion refuses it and left "1899-00--1" behind).
TEST(PlatformCalendarTest, LocalFieldsBefore1970AreARealDate) {
  // The last two are midnight UTC on a 1 January, where a zone west of UTC is still in the
  // previous year. Hence the year may differ by one, and 1899 is allowed below.
  const std::time_t times[] = {-1, -86400 * 365, -2208988800};
  for (const std::time_t t : times) {
    SCOPED_TRACE(t);
    const std::tm local = LocalCalendar(t);
    const std::tm utc = UTCCalendar(t);
    EXPECT_GE(local.tm_mon, 0);
    EXPECT_LE(local.tm_mon, 11);
    EXPECT_GE(local.tm_mday, 1);
    EXPECT_LE(local.tm_mday, 31);
    EXPECT_LE(std::abs(local.tm_year - utc.tm_year), 1);
    EXPECT_GE(local.tm_year + 1900, 1899);
  }
}

}  // namespace
}  // namespace ornika::platform
