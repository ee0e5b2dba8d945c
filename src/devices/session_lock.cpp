#include "devices/session_lock.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace ornika {

SessionLock::Handover& SessionLock::Handover::operator=(Handover&& other) noexcept {
  if (this != &other) {
    Run();
    grant_ = std::exchange(other.grant_, nullptr);
  }
  return *this;
}

void SessionLock::Handover::Run() noexcept {
  if (auto grant = std::exchange(grant_, nullptr)) {
    try {
      grant(Outcome::Acquired);
    } catch (...) {
      // A grant answers its request and does not throw; one that does has lost its answer,
      // which the request's connection then times out.
    }
  }
}

std::variant<SessionLock::Outcome, SessionLock::Ticket> SessionLock::Acquire(Grant grant, std::size_t maxWaiters) {
  std::lock_guard lock(mu_);
  if (closed_) return Outcome::Closed;
  if (!held_ && waiters_.empty()) {
    held_ = true;
    return Outcome::Acquired;
  }
  if (waiters_.size() >= maxWaiters) return Outcome::Full;
  waiters_.push_back({++lastTicket_, std::move(grant)});
  return lastTicket_;
}

bool SessionLock::Withdraw(Ticket ticket) {
  Grant dropped;  // destroyed after the lock is let go: it may hold the last reference to its request
  std::lock_guard lock(mu_);
  // Tickets rise along the queue.
  const auto found = std::lower_bound(waiters_.begin(), waiters_.end(), ticket,
                                      [](const Waiter& w, Ticket t) { return w.ticket < t; });
  if (found == waiters_.end() || found->ticket != ticket) return false;
  dropped = std::move(found->grant);
  waiters_.erase(found);
  return true;
}

SessionLock::Handover SessionLock::Release() {
  std::lock_guard lock(mu_);
  if (waiters_.empty() || closed_) {
    held_ = false;
    return {};
  }
  // Handed over: the lock stays held, now for the first waiter.
  Handover next(std::move(waiters_.front().grant));
  waiters_.pop_front();
  return next;
}

void SessionLock::Close() {
  std::vector<Grant> refused;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    for (auto& waiter : waiters_) refused.push_back(std::move(waiter.grant));
    waiters_.clear();
  }
  for (auto& grant : refused) {
    try {
      grant(Outcome::Closed);
    } catch (...) {
      // As in Handover::Run.
    }
  }
}

bool SessionLock::IsHeld() const {
  std::lock_guard lock(mu_);
  return held_;
}

std::size_t SessionLock::Waiting() const {
  std::lock_guard lock(mu_);
  return waiters_.size();
}

}  // namespace ornika
