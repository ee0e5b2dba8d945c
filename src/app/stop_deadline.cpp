/*
 * Runs an action on a thread of its own when a stop outlasts its limit; Arm and Disarm only change
 * state under the lock and wake Watch, which decides.
 */
#include "app/stop_deadline.hpp"

#include "common/panic.hpp"

namespace ornika {

StopDeadline::StopDeadline(std::chrono::milliseconds limit, std::function<void()> onOverrun)
    : limit_(limit),
      onOverrun_(std::move(onOverrun)),
      thread_([this](const std::stop_token& stop) { RunGuarded([&] { Watch(stop); }); }) {}

// The join comes from thread_, destroyed first while the lock and flags still exist.
StopDeadline::~StopDeadline() {
  Disarm();
  thread_.request_stop();
  changed_.notify_all();
}

void StopDeadline::Arm() {
  {
    std::lock_guard lock(mu_);
    if (armedAt_ || disarmed_) return;
    armedAt_ = std::chrono::steady_clock::now();
  }
  changed_.notify_all();
}

bool StopDeadline::Disarm() {
  {
    std::lock_guard lock(mu_);
    if (overran_) return false;
    disarmed_ = true;
  }
  changed_.notify_all();
  return true;
}

void StopDeadline::Watch(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  if (!changed_.wait(lock, stop, [this] { return armedAt_.has_value() || disarmed_; })) return;
  if (disarmed_) return;
  const auto deadline = *armedAt_ + limit_;
  // Woken by a Disarm, or by the destructor's stop request (which disarms first).
  if (changed_.wait_until(lock, stop, deadline, [this] { return disarmed_; })) return;
  // The wait also returns false on a stop request, so only a real timeout goes on to the action.
  if (stop.stop_requested()) return;
  overran_ = true;
  onOverrun_();
}

}  // namespace ornika
