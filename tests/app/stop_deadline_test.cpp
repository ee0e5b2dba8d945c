#include "app/stop_deadline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace ornika {
namespace {

using namespace std::chrono_literals;

TEST(StopDeadlineTest, RunsItsActionOnceTheLimitHasPassedSinceItWasArmed) {
  std::promise<void> ran;
  std::atomic<int> runs{0};
  StopDeadline deadline(1ms, [&] {
    ++runs;
    ran.set_value();
  });
  deadline.Arm();
  deadline.Arm();  // a second request changes nothing
  ASSERT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(deadline.Disarm());  // too late: it has run
  EXPECT_EQ(runs.load(), 1);
}

TEST(StopDeadlineTest, AStopDoneInTimeOrNeverAskedForRunsNothingAndWaitsForNothing) {
  const struct {
    const char* what;
    bool arm;
    bool disarmFirst;
  } cases[] = {
      {"armed, then done", true, false},
      {"done before it was armed", true, true},
      {"never armed", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> runs{0};
    {
      // An hour: the destructor would hang if it waited for the limit.
      StopDeadline deadline(std::chrono::hours(1), [&] { ++runs; });
      if (c.disarmFirst) {
        EXPECT_TRUE(deadline.Disarm());
      }
      if (c.arm) deadline.Arm();
      EXPECT_TRUE(deadline.Disarm());
    }
    EXPECT_EQ(runs.load(), 0);
  }
}

}  // namespace
}  // namespace ornika
