/*
 * Checks MillisecondTimeStamp in UTC with the separators the caller chooses, for times on both
 * sides of 1970.
 */
#include "common/time_stamp.hpp"

#include <gtest/gtest.h>

namespace ornika {
namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(TimeStampTest, UtcStampsWithTheGivenSeparators) {
  struct Case {
    system_clock::time_point t;
    char dateTime;
    char time;
    std::string text;
  };
  const system_clock::time_point epoch{};
  // Rounding towards zero would break the last case: -1500 ms lies in the second that starts at -2
  // s, 23:59:58, with 500 ms counted up from there.
  const Case cases[] = {
      {epoch, ' ', ':', "1970-01-01 00:00:00.000"},
      {epoch + milliseconds(1'772'373'909'042), 'T', '-', "2026-03-01T14-05-09.042"},
      {epoch + milliseconds(951'782'400'999), ' ', ':', "2000-02-29 00:00:00.999"},
      // Before 1970 the second is the earlier one and the milliseconds count up from it.
      {epoch - milliseconds(1), ' ', ':', "1969-12-31 23:59:59.999"},
      {epoch - milliseconds(1'500), 'T', '-', "1969-12-31T23-59-58.500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MillisecondTimeStamp(c.t, TimeZone::UTC, c.dateTime, c.time), c.text);
  }
}

}  // namespace
}  // namespace ornika
