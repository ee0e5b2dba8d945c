// Lock requests that wait as continuations in a device's queue: the order of hand-over, waits
// abandoned or run out, the cap on waiters, and many waiters on no thread of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "devices/tse_device.hpp"
#include "devices/wait_timers.hpp"
#include "support/devices_log_capture.hpp"
#include "support/fake_tse_context.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::DevicesLogCapture;
using test::FakeTSE;

constexpr auto kNever = 1h;

ReserveWait Waiting(std::stop_token cancel = {}, std::optional<std::chrono::nanoseconds> maxWait = std::nullopt,
                    std::size_t maxWaiters = kMaxLockWaiters) {
  ReserveWait wait;
  wait.cancel = std::move(cancel);
  wait.maxWait = maxWait;
  wait.maxWaiters = maxWaiters;
  return wait;
}

// Deadlines that fire only when the test says so, on the test's thread.
class ManualWaitTimers final : public WaitTimers {
 public:
  Id After(std::chrono::nanoseconds after, Action action) override {
    std::lock_guard lock(mu_);
    pending_.emplace(++lastId_, Entry{after, std::move(action)});
    return lastId_;
  }
  void Cancel(Id id) override {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  }
  // Fires every deadline set for at most `elapsed`, in the order they were set.
  void Elapse(std::chrono::nanoseconds elapsed) {
    std::vector<Action> due;
    {
      std::lock_guard lock(mu_);
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.after <= elapsed) {
          due.push_back(std::move(it->second.action));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& action : due) action();
  }
  std::size_t Pending() {
    std::lock_guard lock(mu_);
    return pending_.size();
  }

 private:
  struct Entry {
    std::chrono::nanoseconds after;
    Action action;
  };
  std::mutex mu_;
  std::map<Id, Entry> pending_;
  Id lastId_ = 0;
};

// What each lock request was answered, by request number.
class Outcomes {
 public:
  TSEDevice::ReserveDone For(int request) {
    return [this, request](const ReserveResult& result) {
      std::lock_guard lock(mu_);
      results_[request] = result;
    };
  }
  std::optional<ReserveResult> Of(int request) {
    std::lock_guard lock(mu_);
    const auto found = results_.find(request);
    if (found == results_.end()) return std::nullopt;
    return found->second;
  }
  std::size_t Count() {
    std::lock_guard lock(mu_);
    return results_.size();
  }

 private:
  std::mutex mu_;
  std::map<int, ReserveResult> results_;
};

class LockQueueTest : public ::testing::Test {
 protected:
  LockQueueTest() : timers_(std::make_shared<ManualWaitTimers>()) {
    tse_ = FakeTSE::Make("/media/tse1", {.serialNumber = "0a1b"});
    device_ = std::make_shared<TSEDevice>(tse_->Open(), "0a1b", logs_.Log(), kNever, nullptr,
                                          SessionTimer::ThreadStarter{}, timers_);
  }

  void Lock(int request, ReserveWait wait = {}) {
    device_->ReserveAsync(kNever, std::move(wait), outcomes_.For(request));
  }

  DevicesLogCapture logs_;
  Outcomes outcomes_;  // before the device: its removal answers the requests still waiting
  std::shared_ptr<FakeTSE> tse_;
  std::shared_ptr<ManualWaitTimers> timers_;
  std::shared_ptr<TSEDevice> device_;
};

TEST_F(LockQueueTest, TheTSEGoesToTheWaitersInTheOrderTheyCameAsEachSessionEnds) {
  Lock(0);
  ASSERT_EQ(outcomes_.Of(0), ReserveResult(1));  // free: answered at once, on this thread
  for (int i = 1; i <= 5; ++i) Lock(i);
  EXPECT_EQ(device_->LockWaiters(), 5U);
  EXPECT_EQ(outcomes_.Count(), 1U);
  // However a session ends (unlock, time-out, a release without a token check), the next waiter
  // gets the TSE at once, with the next token.
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    if (i % 2 == 1) {
      ASSERT_TRUE(device_->ReleaseSession(i).has_value());
    } else {
      device_->Release();
    }
    EXPECT_EQ(outcomes_.Of(i), ReserveResult(i + 1));
    EXPECT_EQ(device_->LockToken(), i + 1);
    EXPECT_TRUE(device_->IsTSELocked());
    EXPECT_EQ(device_->LockWaiters(), static_cast<std::size_t>(5 - i));
  }
  device_->Release();
  EXPECT_FALSE(device_->IsTSELocked());
}

TEST_F(LockQueueTest, AbandonedWaitsNeverTakeTheTSE) {
  Lock(0);
  std::vector<std::stop_source> clients(6);
  for (int i = 1; i <= 5; ++i) Lock(i, Waiting(clients[static_cast<std::size_t>(i)].get_token()));
  // Clients 1, 2 and 4 go away while they wait; the others get the TSE in turn.
  for (const int gone : {1, 2, 4}) clients[static_cast<std::size_t>(gone)].request_stop();
  for (const int gone : {1, 2, 4}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(outcomes_.Of(gone), ReserveResult(std::unexpected(ReserveRefusal::Cancelled)));
  }
  EXPECT_EQ(device_->LockWaiters(), 2U);
  device_->Release();
  EXPECT_EQ(outcomes_.Of(3), ReserveResult(2));
  device_->Release();
  EXPECT_EQ(outcomes_.Of(5), ReserveResult(3));
  device_->Release();
  EXPECT_EQ(device_->LockToken(), 3);  // no token went to a client that had gone
  EXPECT_FALSE(device_->IsTSELocked());
}

TEST_F(LockQueueTest, TheWaitersAreCappedAndTheOneBeyondIsRefusedAtOnce) {
  Lock(0);
  for (int i = 1; i <= 3; ++i) Lock(i, Waiting({}, std::nullopt, 3));
  Lock(4, Waiting({}, std::nullopt, 3));
  EXPECT_EQ(outcomes_.Of(4), ReserveResult(std::unexpected(ReserveRefusal::TooManyWaiting)));
  EXPECT_EQ(device_->LockWaiters(), 3U);
  // Room again once one of them has the TSE.
  device_->Release();
  EXPECT_EQ(outcomes_.Of(1), ReserveResult(2));
  Lock(5, Waiting({}, std::nullopt, 3));
  EXPECT_EQ(device_->LockWaiters(), 3U);
  EXPECT_FALSE(outcomes_.Of(5).has_value());
}

TEST_F(LockQueueTest, ABoundedWaitEndsWhenItsTimeIsUpAndTheTSEStaysWithItsHolder) {
  struct Case {
    std::string name;
    std::chrono::nanoseconds wait;
    std::chrono::nanoseconds elapsed;
    bool expired;
  };
  const std::vector<Case> cases = {
      {"no wait at all", 0s, 0s, true},
      {"time up", 5s, 5s, true},
      {"time not up yet", 5s, 4s, false},
  };
  Lock(0);
  int request = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lock(request, Waiting({}, c.wait));
    timers_->Elapse(c.elapsed);
    if (c.expired) {
      EXPECT_EQ(outcomes_.Of(request), ReserveResult(std::unexpected(ReserveRefusal::WaitExpired)));
      EXPECT_EQ(device_->LockWaiters(), 0U);
    } else {
      EXPECT_FALSE(outcomes_.Of(request).has_value());
      EXPECT_EQ(device_->LockWaiters(), 1U);
    }
    EXPECT_TRUE(device_->IsTSELocked());
    EXPECT_EQ(device_->LockToken(), 1);
    ++request;
  }
  // The waiter whose time is not up gets the TSE at the unlock; its deadline goes with it.
  device_->Release();
  EXPECT_EQ(outcomes_.Of(request - 1), ReserveResult(2));
  EXPECT_EQ(timers_->Pending(), 0U);
  // A wait of zero on a free TSE locks it.
  device_->Release();
  Lock(request, Waiting({}, 0s));
  EXPECT_EQ(outcomes_.Of(request), ReserveResult(3));
  device_->Release();
}

TEST_F(LockQueueTest, RemovingTheDeviceRefusesEveryWaiterAndCancelsTheirDeadlines) {
  Lock(0);
  Lock(1);
  Lock(2, Waiting({}, 30s));
  device_->Retire();
  EXPECT_EQ(outcomes_.Of(1), ReserveResult(std::unexpected(ReserveRefusal::DeviceRemoved)));
  EXPECT_EQ(outcomes_.Of(2), ReserveResult(std::unexpected(ReserveRefusal::DeviceRemoved)));
  EXPECT_EQ(timers_->Pending(), 0U);
  EXPECT_EQ(device_->LockWaiters(), 0U);
}

// Concurrency: waiters that come, give up and run out from many threads while sessions end on
// others; every request is answered once, the tokens handed out are distinct and in order.
TEST_F(LockQueueTest, ThousandsOfWaitersTakeNoThreadAndEachIsAnsweredOnce) {
  constexpr int kWaiters = 4000;
  Lock(0);
  std::vector<std::stop_source> clients(static_cast<std::size_t>(kWaiters) + 1);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 1 + t; i <= kWaiters; i += 4)
        Lock(i, Waiting(clients[static_cast<std::size_t>(i)].get_token(), std::nullopt, kWaiters));
    });
  }
  for (auto& s : senders) s.join();
  // The waiters are entries of a queue: no thread was started for them.
  EXPECT_EQ(device_->LockWaiters(), static_cast<std::size_t>(kWaiters));
  std::thread leaver([&] {
    for (std::size_t i = 2; i <= kWaiters; i += 3) clients[i].request_stop();
  });
  std::thread releaser([&] {
    for (int i = 0; i < kWaiters / 2; ++i) device_->Release();
  });
  leaver.join();
  releaser.join();
  while (device_->IsTSELocked()) device_->Release();
  ASSERT_EQ(device_->LockWaiters(), 0U);
  EXPECT_EQ(outcomes_.Count(), static_cast<std::size_t>(kWaiters + 1));
  std::vector<std::int32_t> lastToken(4, 1);  // per sender
  for (int i = 1; i <= kWaiters; ++i) {
    const auto outcome = outcomes_.Of(i);
    ASSERT_TRUE(outcome.has_value()) << i;
    if (*outcome) {
      // Granted in the order they came: each token above those of the sender's earlier requests.
      auto& last = lastToken[static_cast<std::size_t>((i - 1) % 4)];
      EXPECT_GT(**outcome, last) << i;
      last = **outcome;
    } else {
      EXPECT_EQ(outcome->error(), ReserveRefusal::Cancelled) << i;
      EXPECT_EQ(i % 3, 2) << i;  // only those whose client went away
    }
  }
}

}  // namespace
}  // namespace ornika
