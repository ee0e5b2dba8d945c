/*
 * Checks how ServerStopper passes a stop request from one thread to a stop action attached by
 * another. The first test goes through the orders in which Attach, Detach and RequestStop can
 * come, with the request made on a thread of its own. The second holds a stop action halfway,
 * using a latch and a promise, to show that Detach blocks until the action is done.
 */
#include "app/server_stopper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace ornika {
namespace {

using namespace std::chrono_literals;

TEST(ServerStopperTest, StopRunsOnceOnTheRequestingThreadAndOnlyWhileAttached) {
  struct Case {
    const char* name;
    // With attachFirst false, the attachment is tried only after the request and must be refused.
    bool attachFirst, detachBeforeRequest;
    bool attachAccepted;
    int expectedRuns;
  };
  const Case cases[] = {
      {"attached: the request runs the stop", true, false, true, 1},
      {"requested before attaching: the attachment refuses", false, false, false, 0},
      {"detached before the request: nothing runs", true, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerStopper stopper;
    int runs = 0;
    std::thread::id ranOn;
    const auto stop = [&] {
      ++runs;
      ranOn = std::this_thread::get_id();
    };
    bool accepted = false;
    if (c.attachFirst) accepted = stopper.Attach(stop);
    if (c.detachBeforeRequest) stopper.Detach();
    EXPECT_FALSE(stopper.StopRequested());
    std::thread requester([&] {
      stopper.RequestStop();
      stopper.RequestStop();  // a second signal: nothing more
    });
    const auto requesterId = requester.get_id();
    // The join must come before runs and ranOn are read: they are plain variables written on the
    // requesting thread.
    requester.join();
    if (!c.attachFirst) accepted = stopper.Attach(stop);
    EXPECT_EQ(accepted, c.attachAccepted);
    EXPECT_TRUE(stopper.StopRequested());
    EXPECT_EQ(runs, c.expectedRuns);
    if (runs == 1) {
      EXPECT_EQ(ranOn, requesterId);
    }
  }
}

TEST(ServerStopperTest, DetachWaitsUntilARunningStopHasReturned) {
  ServerStopper stopper;
  std::latch stopEntered(1);
  std::promise<void> letStopReturn;
  std::atomic<bool> stopReturned{false};
  ASSERT_TRUE(stopper.Attach([&] {
    stopEntered.count_down();
    letStopReturn.get_future().wait();
    stopReturned = true;
  }));
  std::thread requester([&] { stopper.RequestStop(); });
  // Without this wait Detach could come before the request, and the stop would then never run.
  stopEntered.wait();

  auto detached = std::async(std::launch::async, [&] {
    stopper.Detach();
    // Read right after Detach returns, so true means that the action had finished by then.
    return stopReturned.load();
  });
  // The stop is held inside: the detachment must still wait.
  EXPECT_EQ(detached.wait_for(100ms), std::future_status::timeout);
  letStopReturn.set_value();
  EXPECT_TRUE(detached.get()) << "Detach returned before the stop had";
  requester.join();
}

}  // namespace
}  // namespace ornika
