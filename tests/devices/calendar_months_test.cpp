/*
 * Checks adding three calendar months to a local time. Each case sets a time zone, builds the
 * start from local date fields and compares the result as local text.
 */
#include "devices/calendar_months.hpp"

#include <gtest/gtest.h>

#include "support/devices_time.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::LocalText;
using test::LocalTime;
using test::ScopedTimeZone;

// A day the target month lacks runs on into the next: 31 August gives 31 November, hence 1
// December, still at 23:30 although the change back from summer time lies between.
TEST(CalendarMonthsTest, ThreeMonthsKeepDayAndTimeAndCarryOverflowIntoTheNextMonth) {
  struct Case {
    const char* zone;
    int y, m, d, hh, mm, ss;
    const char* want;
  };
  const Case cases[] = {
      {"UTC", 2021, 1, 15, 10, 30, 5, "2021-04-15 10:30:05"},
      {"UTC", 2021, 1, 31, 10, 0, 0, "2021-05-01 10:00:00"},  // 31 April -> 1 May
      {"UTC", 2021, 11, 30, 0, 0, 0, "2022-03-02 00:00:00"},  // 30 February, common year
      {"UTC", 2023, 11, 30, 0, 0, 0, "2024-03-01 00:00:00"},  // 30 February, leap year
      {"UTC", 2023, 11, 29, 12, 0, 0, "2024-02-29 12:00:00"},
      {"UTC", 2021, 10, 15, 23, 59, 59, "2022-01-15 23:59:59"},  // into the next year
      {"UTC", 2021, 12, 31, 8, 0, 0, "2022-03-31 08:00:00"},
      // Across the change to summer time the wall-clock time stays, not the elapsed hours.
      {test::kCentralEuropeZone, 2021, 1, 15, 12, 0, 0, "2021-04-15 12:00:00"},
      {test::kCentralEuropeZone, 2021, 8, 31, 23, 30, 0, "2021-12-01 23:30:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.want);
    // Must be in place before the start time is built and until the result is turned into text, as
    // both use the local zone.
    const ScopedTimeZone zone(c.zone);
    const auto from = LocalTime(c.y, c.m, c.d, c.hh, c.mm, c.ss);
    EXPECT_EQ(LocalText(AddCalendarMonths(from, 3)), c.want);
  }
}

TEST(CalendarMonthsTest, FractionsOfASecondAreKept) {
  const ScopedTimeZone zone("UTC");
  // Takes the overflow path, 31 April to 1 May, so the 250 ms must survive the carry too.
  const auto from = LocalTime(2021, 1, 31, 10) + 250ms;
  EXPECT_EQ(AddCalendarMonths(from, 3), LocalTime(2021, 5, 1, 10) + 250ms);
}

}  // namespace
}  // namespace ornika
