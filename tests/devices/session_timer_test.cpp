#include "devices/session_timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/devices_log_capture.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::Eventually;

// Records the tickets of every firing and the thread they ran on.
struct Firings {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::uint64_t> tickets;
  std::thread::id thread;

  void Record(std::uint64_t ticket) {
    {
      std::lock_guard lock(mu);
      tickets.push_back(ticket);
      thread = std::this_thread::get_id();
    }
    changed.notify_all();
  }
  bool WaitForCount(std::size_t n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return tickets.size() >= n; });
  }
  std::vector<std::uint64_t> Tickets() {
    std::lock_guard lock(mu);
    return tickets;
  }
};

TEST(SessionTimerTest, FiresOnceWithItsTicketOnAThreadOfItsOwn) {
  Firings firings;
  SessionTimer timer([&](std::uint64_t ticket) { firings.Record(ticket); });
  const auto armed = std::chrono::steady_clock::now();
  timer.Arm(20ms, 7);
  ASSERT_TRUE(firings.WaitForCount(1));
  EXPECT_GE(std::chrono::steady_clock::now() - armed, 20ms);  // never early
  EXPECT_NE(firings.thread, std::this_thread::get_id());
  // Re-armed after it fired: fires once more, with the new ticket.
  timer.Arm(1ms, 8);
  ASSERT_TRUE(firings.WaitForCount(2));
  timer.Shutdown();
  EXPECT_EQ(firings.Tickets(), (std::vector<std::uint64_t>{7, 8}));
}

TEST(SessionTimerTest, ArmingReplacesThePendingFiringAndStopCancelsIt) {
  Firings firings;
  SessionTimer timer([&](std::uint64_t ticket) { firings.Record(ticket); });
  timer.Arm(1h, 1);
  timer.Arm(1ms, 2);  // replaces the firing of ticket 1
  ASSERT_TRUE(firings.WaitForCount(1));
  timer.Arm(1h, 3);
  timer.Stop();  // ticket 3 never fires
  timer.Arm(1ms, 4);
  ASSERT_TRUE(firings.WaitForCount(2));
  timer.Shutdown();
  EXPECT_EQ(firings.Tickets(), (std::vector<std::uint64_t>{2, 4}));
}

TEST(SessionTimerTest, StoppingAndReArmingToALaterMomentDoNotWakeTheWorker) {
  // Every operation of a session stops the time-out and re-arms it 30 s on: that must cost no
  // thread hand-off. Only a firing due earlier than the worker's moment wakes it.
  Firings firings;
  SessionTimer timer([&](std::uint64_t ticket) { firings.Record(ticket); });
  const std::uint64_t before = timer.WakeUpsForTesting();
  timer.Arm(1h, 1);
  for (int i = 1; i <= 1000; ++i) {
    timer.Stop();
    timer.Arm(1h + std::chrono::milliseconds(i), static_cast<std::uint64_t>(i) + 1);
  }
  // At most the wake-up for the first firing (should the worker sleep without a limit when it
  // comes) and a spurious one.
  EXPECT_LE(timer.WakeUpsForTesting(), before + 2);
  timer.Arm(1ms, 5000);
  ASSERT_TRUE(firings.WaitForCount(1));
  timer.Shutdown();
  EXPECT_EQ(firings.Tickets(), (std::vector<std::uint64_t>{5000}));
}

TEST(SessionTimerTest, ATimerWhoseThreadCannotStartIsNotMade) {
  const SessionTimer::ThreadStarter failing = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_THROW(SessionTimer([](std::uint64_t) {}, failing), std::system_error);
}

TEST(SessionTimerTest, DestroyedWithAPendingFiringRunsNothing) {
  std::atomic<int> fired{0};
  {
    SessionTimer timer([&](std::uint64_t) { ++fired; });
    timer.Arm(1h, 1);
  }
  {
    SessionTimer neverArmed([&](std::uint64_t) { ++fired; });
  }
  EXPECT_EQ(fired.load(), 0);
}

TEST(SessionTimerTest, DestructionWaitsForARunningAction) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, mayLeave = false, left = false;
  auto timer = std::make_unique<SessionTimer>([&](std::uint64_t) {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return mayLeave; });
    left = true;
  });
  timer->Arm(0ms, 1);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
  }
  std::thread destroyer([&] { timer.reset(); });
  {
    std::lock_guard lock(mu);
    mayLeave = true;
  }
  cv.notify_all();
  destroyer.join();
  std::lock_guard lock(mu);
  EXPECT_TRUE(left);  // the destructor returned only after the action ended
}

TEST(SessionTimerTest, MayBeDestroyedByItsOwnAction) {
  // The owner of a timer may go away inside the time-out action (its last reference dropped
  // there): the timer must neither join its own thread nor leave the worker touching freed memory.
  struct Owner {
    std::unique_ptr<SessionTimer> timer;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool destroyed = false;
  auto owner = std::make_shared<Owner>();
  std::shared_ptr<Owner> held = owner;
  owner->timer = std::make_unique<SessionTimer>([&](std::uint64_t) {
    held.reset();  // the last reference: destroys the owner and its timer on this very thread
    std::lock_guard lock(mu);
    destroyed = true;
    cv.notify_all();
  });
  owner->timer->Arm(1ms, 1);
  owner.reset();
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return destroyed; }));
}

TEST(SessionTimerTest, ArmAfterShutdownDoesNothing) {
  std::atomic<int> fired{0};
  SessionTimer timer([&](std::uint64_t) { ++fired; });
  timer.Shutdown();
  timer.Arm(0ms, 1);
  timer.Shutdown();
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace
}  // namespace ornika
