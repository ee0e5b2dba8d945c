#include "http/deadline_timer.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <vector>

namespace ornika {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineTimer::Clock;

// The timer on a loop of its own, with the firings it reported. Deadlines in the past fire as
// soon as the loop runs; those an hour ahead never do within a test.
struct TimerOnLoop {
  boost::asio::io_context loop;
  DeadlineTimer timer{loop.get_executor()};
  std::vector<int> fired;

  void Arm(Clock::time_point at, int tag) {
    timer.ArmBy(at, [this, tag] { fired.push_back(tag); });
  }
  // Runs what is ready now; a wait that lies ahead is left pending.
  void RunReady() {
    loop.restart();
    loop.poll();
  }
};

TEST(DeadlineTimerTest, MovesOnlyToAnEarlierMomentAndFiresOnceForTheLastArming) {
  TimerOnLoop t;
  const auto past = Clock::now() - 1s;
  t.Arm(Clock::now() + 1h, 1);
  t.Arm(Clock::now() + 2h, 2);  // later: the timer stays where it is
  EXPECT_TRUE(t.timer.Armed());
  EXPECT_LT(t.timer.At(), Clock::now() + 90min);
  t.Arm(past, 3);  // earlier: the first wait is superseded and never reports
  t.RunReady();
  EXPECT_EQ(t.fired, std::vector<int>{3});
  EXPECT_FALSE(t.timer.Armed());
  // Once fired, any deadline arms it again.
  t.Arm(past + 1h, 4);
  EXPECT_TRUE(t.timer.Armed());
}

TEST(DeadlineTimerTest, ACancelledWaitNeverReports) {
  TimerOnLoop t;
  t.Arm(Clock::now() - 1s, 1);
  t.timer.Cancel();
  EXPECT_FALSE(t.timer.Armed());
  t.loop.run();  // returns once the cancelled wait has ended
  EXPECT_TRUE(t.fired.empty());
}

}  // namespace
}  // namespace ornika
