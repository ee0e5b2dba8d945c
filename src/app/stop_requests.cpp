/*
 * Hands a stop request to the registered action, or holds it until one registers.
 */
#include "app/stop_requests.hpp"

namespace ornika {

StopRequests& StopRequests::Process() {
  static StopRequests requests;
  return requests;
}

StopRequests::Registration StopRequests::Register(Action action) {
  std::lock_guard lock(mu_);
  action_ = std::move(action);
  if (pending_) action_(*std::exchange(pending_, std::nullopt));
  return Registration(*this);
}

void StopRequests::Request(const std::string& reason) {
  std::lock_guard lock(mu_);
  if (action_) {
    action_(reason);
  } else {
    // A later request replaces the earlier one, so only the last reason is kept.
    pending_ = reason;
  }
}

void StopRequests::Unregister() {
  std::lock_guard lock(mu_);
  action_ = nullptr;
}

}  // namespace ornika
