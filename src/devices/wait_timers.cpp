#include "devices/wait_timers.hpp"

#include <utility>

#include "common/panic.hpp"

namespace ornika {

ThreadWaitTimers::~ThreadWaitTimers() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  changed_.notify_one();
  if (worker_.joinable()) worker_.join();
}

WaitTimers::Id ThreadWaitTimers::After(std::chrono::nanoseconds after, Action action) {
  const auto due = Clock::now() + after;
  std::lock_guard lock(mu_);
  if (!worker_.joinable()) worker_ = std::thread([this] { RunGuarded([this] { Work(); }); });
  const Id id = ++lastId_;
  pending_.emplace(id, std::make_pair(due, std::move(action)));
  const bool earliest = byTime_.empty() || due < byTime_.begin()->first;
  byTime_.emplace(due, id);
  if (earliest) changed_.notify_one();
  return id;
}

void ThreadWaitTimers::Cancel(Id id) {
  Action dropped;  // destroyed after the lock is let go
  std::lock_guard lock(mu_);
  const auto found = pending_.find(id);
  if (found == pending_.end()) return;
  const auto [first, last] = byTime_.equal_range(found->second.first);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      byTime_.erase(it);
      break;
    }
  }
  dropped = std::move(found->second.second);
  pending_.erase(found);
}

void ThreadWaitTimers::Work() {
  std::unique_lock lock(mu_);
  while (!quit_) {
    if (byTime_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto next = byTime_.begin();
    if (Clock::now() < next->first) {
      changed_.wait_until(lock, next->first);
      continue;
    }
    const auto found = pending_.find(next->second);
    Action action = std::move(found->second.second);
    pending_.erase(found);
    byTime_.erase(next);
    lock.unlock();
    action();  // without the lock: the action may set or cancel deadlines
    action = nullptr;
    lock.lock();
  }
}

std::shared_ptr<WaitTimers> ThreadWaitTimers::Shared() {
  // Never destroyed: a device may go away on the timers' own thread (its last lock request was
  // answered there), and with it a reference to the timers; at the process's end the thread just
  // stops with the process instead of being joined from itself.
  static const auto* const timers = new std::shared_ptr<WaitTimers>(std::make_shared<ThreadWaitTimers>());
  return *timers;
}

}  // namespace ornika
