#include "app/termination_signals.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <mutex>
#include <vector>

namespace ornika {
namespace {

using namespace std::chrono_literals;

TEST(TerminationSignalsTest, FirstSignalRunsTheActionOnceAndLaterOnesAreTakenQuietly) {
  for (const int first : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(TerminationSignalName(first));
    std::mutex mu;
    std::vector<std::string> received;  // guarded by mu
    std::promise<void> acted;
    {
      const TerminationSignals signals([&](const std::string& name) {
        std::lock_guard lock(mu);
        received.push_back(name);
        acted.set_value();
      });
      ASSERT_EQ(std::raise(first), 0);
      ASSERT_EQ(acted.get_future().wait_for(10s), std::future_status::ready);
      // Neither signal ends this process while the object lives, and the action is not repeated.
      ASSERT_EQ(std::raise(SIGTERM), 0);
      ASSERT_EQ(std::raise(SIGINT), 0);
    }  // the destructor waits for the thread, which takes the two signals first or drops them
    std::lock_guard lock(mu);
    EXPECT_EQ(received, std::vector<std::string>{TerminationSignalName(first)});
  }
}

}  // namespace
}  // namespace ornika
