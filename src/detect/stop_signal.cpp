/*
 * Keeps a flag under a mutex and wakes waiting threads through a condition variable when it is
 * set.
 */
#include "detect/stop_signal.hpp"

namespace ornika {

void StopSignal::Raise() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  raisedChanged_.notify_all();
}

bool StopSignal::IsRaised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

bool StopSignal::WaitFor(std::chrono::nanoseconds duration) const {
  std::unique_lock lock(mu_);
  // The predicate returns at once for a signal raised earlier and ignores spurious wakeups.
  return raisedChanged_.wait_for(lock, duration, [this] { return raised_; });
}

}  // namespace ornika
