#include "devices/session_lock.hpp"

namespace ornika {

void SessionLock::Acquire() {
  std::unique_lock lock(mu_);
  ++waiting_;
  freed_.wait(lock, [this] { return !held_; });
  --waiting_;
  held_ = true;
}

void SessionLock::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  freed_.notify_one();
}

bool SessionLock::IsHeld() const {
  std::lock_guard lock(mu_);
  return held_;
}

int SessionLock::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace ornika
