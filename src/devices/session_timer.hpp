// The one-shot time-out of a device's sessions. Arming schedules the action to run once, on the
// timer's own thread, after the given duration, and replaces a firing that is still pending;
// stopping cancels a pending firing (an action that has already begun is not waited for).
//
// Every firing carries the ticket it was armed with. The owner keeps the ticket of the time-out it
// currently wants and ignores a firing with any other: so a time-out that fires late, after the
// owner stopped or re-armed it, ends nothing.
//
// The worker thread starts with the timer, so that arming never has to create a thread (and so
// never fails), and lives until the timer is destroyed. Arming to a later moment or stopping does
// not wake the worker: it wakes at the moment it already sleeps to, finds the new one and sleeps
// again. Only a firing due earlier than that moment, and the shutdown, wake it. So the stop and
// re-arm around every operation of a session cost a lock each, not a thread hand-off.
//
// The destructor cancels, then joins the worker, unless it runs on that very thread (an action
// that dropped the last reference to the timer's owner), where it lets the worker end by itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ornika {

class SessionTimer {
 public:
  using Action = std::function<void(std::uint64_t ticket)>;
  // Starts a thread that runs the given body; the default starts a std::thread. Tests inject a
  // starter that fails, as thread creation does under memory or thread pressure.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  // Starts the worker; throws when the thread cannot be started.
  explicit SessionTimer(Action action, const ThreadStarter& startThread = {});
  ~SessionTimer();
  SessionTimer(const SessionTimer&) = delete;
  SessionTimer& operator=(const SessionTimer&) = delete;

  // Runs the action with `ticket` once, `after` from now, instead of any pending firing.
  void Arm(std::chrono::nanoseconds after, std::uint64_t ticket) noexcept;
  // Cancels a pending firing.
  void Stop() noexcept;
  // Cancels and ends the worker (as the destructor does); Arm does nothing afterwards.
  void Shutdown();

  // How often the worker has woken from a wait so far (for tests of the hand-off cost).
  [[nodiscard]] std::uint64_t WakeUpsForTesting() const;

 private:
  using Clock = std::chrono::steady_clock;
  // Shared with the worker, which may outlive the timer object when it has to end by itself.
  struct State {
    std::mutex mu;  // guards everything below
    std::condition_variable changed;
    std::optional<Clock::time_point> due;
    // The moment the worker sleeps to; nullopt while it sleeps without a limit or runs.
    std::optional<Clock::time_point> sleepingUntil;
    // The moment of the firing that Stop cancelled last: with nothing due the worker sleeps to it
    // rather than without a limit, so the re-arming that follows a Stop (to a later moment, as
    // every operation of a session does) needs no wake-up even when the worker looked between.
    std::optional<Clock::time_point> stoppedDue;
    bool sleeping = false;
    std::uint64_t ticket = 0;
    std::uint64_t wakeUps = 0;
    bool quit = false;
    Action action;
  };
  static void Work(const std::shared_ptr<State>& state);
  // Sleeps until `until`, or without a limit; `lock` holds state.mu.
  static void Sleep(State& state, std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> until);

  std::shared_ptr<State> state_;
  std::mutex workerMu_;  // guards worker_
  std::thread worker_;
};

}  // namespace ornika
