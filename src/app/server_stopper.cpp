/*
 * Hands a stop action from the attaching thread to whichever thread asks first, with one mutex
 * over the flags and the action itself run without it.
 */
#include "app/server_stopper.hpp"

namespace ornika {

bool ServerStopper::Attach(std::function<void()> stop) {
  std::lock_guard lock(mu_);
  if (requested_) return false;
  stop_ = std::move(stop);
  return true;
}

void ServerStopper::Detach() {
  std::unique_lock lock(mu_);
  // Waits forever if called from within the action itself, as the flag clears only after that
  // ends.
  stopReturned_.wait(lock, [this] { return !stopping_; });
  stop_ = nullptr;
}

void ServerStopper::RequestStop() {
  std::function<void()> stop;
  {
    std::lock_guard lock(mu_);
    if (requested_) return;
    requested_ = true;
    if (!stop_) return;
    stop = stop_;
    // Set under the same lock as the copy, so a Detach arriving now waits for the run.
    stopping_ = true;
  }
  // Outside the mutex: the stop waits for requests in progress, and Detach waits for it.
  struct MarkReturned {
    ServerStopper& self;
    ~MarkReturned() {
      {
        std::lock_guard lock(self.mu_);
        self.stopping_ = false;
      }
      self.stopReturned_.notify_all();
    }
  } markReturned{*this};
  stop();
}

bool ServerStopper::StopRequested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

}  // namespace ornika
