// Deadlines of lock requests that wait at most a given time. Many requests may wait at once;
// they share one timer thread (ThreadWaitTimers) rather than holding one each. Tests give a
// device a manual implementation instead, which fires when the test says.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace ornika {

class WaitTimers {
 public:
  using Id = std::uint64_t;
  using Action = std::function<void()>;
  virtual ~WaitTimers() = default;
  // Runs `action` once, `after` from now, on the timers' thread, unless cancelled first.
  virtual Id After(std::chrono::nanoseconds after, Action action) = 0;
  // Cancels a pending firing; one that has begun already is not waited for.
  virtual void Cancel(Id id) = 0;
};

class ThreadWaitTimers final : public WaitTimers {
 public:
  // The thread starts with the first deadline.
  ThreadWaitTimers() = default;
  ~ThreadWaitTimers() override;
  ThreadWaitTimers(const ThreadWaitTimers&) = delete;
  ThreadWaitTimers& operator=(const ThreadWaitTimers&) = delete;

  Id After(std::chrono::nanoseconds after, Action action) override;
  void Cancel(Id id) override;

  // The timers of the whole service.
  static std::shared_ptr<WaitTimers> Shared();

 private:
  using Clock = std::chrono::steady_clock;
  void Work();

  std::mutex mu_;  // guards the fields below
  std::condition_variable changed_;
  std::multimap<Clock::time_point, Id> byTime_;
  std::map<Id, std::pair<Clock::time_point, Action>> pending_;
  Id lastId_ = 0;
  bool quit_ = false;
  std::thread worker_;
};

}  // namespace ornika
