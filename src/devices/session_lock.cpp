#include "devices/session_lock.hpp"

namespace ornika {

SessionLock::Outcome SessionLock::Acquire(const std::stop_token& cancel) {
  std::unique_lock lock(mu_);
  ++waiting_;
  const bool ready = changed_.wait(lock, cancel, [this] { return closed_ || !held_; });
  --waiting_;
  if (closed_) return Outcome::Closed;
  if (cancel.stop_requested()) {
    // A release may have woken this waiter just as it was cancelled: pass the wake-up on.
    if (ready) changed_.notify_one();
    return Outcome::Cancelled;
  }
  held_ = true;
  return Outcome::Acquired;
}

void SessionLock::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  changed_.notify_one();
}

void SessionLock::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

bool SessionLock::IsHeld() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::size_t SessionLock::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace ornika
