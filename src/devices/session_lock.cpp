#include "devices/session_lock.hpp"

namespace ornika {

void SessionLock::Acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return !held_; });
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

}  // namespace ornika
