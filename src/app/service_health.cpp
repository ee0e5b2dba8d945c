/*
 * Gathers signs of life from the event loops and the detection thread as time stamps and turns
 * them into messages to the manager. Readiness needs both listening and one finished pass, in
 * either order. The watchdog thread repeats a round that first posts probes and then judges the
 * stamps, so a probe's answer may count only in a later round.
 */
#include "app/service_health.hpp"

#include <algorithm>
#include <utility>

#include "common/panic.hpp"

namespace ornika {

// Without a notifier the interval becomes zero, so WatchdogRound returns before it would use the
// null pointer.
ServiceHealth::ServiceHealth(std::shared_ptr<ServiceNotifier> notifier, std::chrono::milliseconds watchdogInterval,
                             Clock clock)
    : notifier_(std::move(notifier)),
      watchdogInterval_(notifier_ ? watchdogInterval : std::chrono::milliseconds::zero()),
      clock_(std::move(clock)) {}

std::chrono::milliseconds ServiceHealth::SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void ServiceHealth::Listening(std::size_t loops, LoopPoster post) {
  {
    std::lock_guard lock(postMutex_);
    post_ = std::move(post);
  }
  std::lock_guard lock(mutex_);
  // Stamped with the present time, so that a new loop has a whole interval before it counts as
  // stuck.
  loopProgress_.assign(loops, clock_());
  listening_ = true;
  ReadyIfDue();
}

void ServiceHealth::DetachLoops() {
  std::lock_guard postLock(postMutex_);
  post_ = nullptr;
  std::lock_guard lock(mutex_);
  // A probe that runs after this finds no slot, and the bounds check in LoopProgress drops it.
  loopProgress_.clear();
}

void ServiceHealth::DetectionPassBegins() {
  std::lock_guard lock(mutex_);
  inPass_ = true;
  passBegan_ = clock_();
}

void ServiceHealth::DetectionPassEnded() {
  std::lock_guard lock(mutex_);
  inPass_ = false;
  detectionRan_ = true;
  ReadyIfDue();
}

void ServiceHealth::Stopping() {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  stopping_ = true;
  if (notifier_) notifier_->Notify("STOPPING=1");
}

void ServiceHealth::ReadyIfDue() {
  if (ready_ || stopping_ || !listening_ || !detectionRan_) return;
  ready_ = true;
  if (notifier_) notifier_->Notify("READY=1");
}

void ServiceHealth::LoopProgress(std::size_t loop) {
  std::lock_guard lock(mutex_);
  if (loop < loopProgress_.size()) loopProgress_[loop] = clock_();
}

bool ServiceHealth::WatchdogRound() {
  if (watchdogInterval_ == std::chrono::milliseconds::zero()) return false;
  {
    std::lock_guard lock(postMutex_);
    // Posted without holding mutex_, which the probes take when they run on their loops.
    if (post_) post_([this](std::size_t loop) { LoopProgress(loop); });
  }
  std::lock_guard lock(mutex_);
  // The manager watches a service only from its readiness until its stop.
  if (!ready_ || stopping_) return false;
  const auto now = clock_();
  // With an interval of 10000 ms, a stamp 10000 ms old still passes, and one 10001 ms old holds
  // back the ping.
  const auto recent = [&](std::chrono::milliseconds at) { return now - at <= watchdogInterval_; };
  if (inPass_ && !recent(passBegan_)) return false;
  for (const auto at : loopProgress_) {
    if (!recent(at)) return false;
  }
  notifier_->Notify("WATCHDOG=1");
  return true;
}

WatchdogThread::WatchdogThread(ServiceHealth& health) {
  const auto interval = health.WatchdogIntervalTime();
  if (interval == std::chrono::milliseconds::zero()) return;
  thread_ = std::jthread([this, &health, interval](const std::stop_token& stop) {
    RunGuarded([&] {
      // Twice per interval, so that one late round does not let the manager's timer run out.
      const auto period = std::max(interval / 2, std::chrono::milliseconds(1));
      std::unique_lock lock(mutex_);
      while (!stop.stop_requested()) {
        lock.unlock();
        health.WatchdogRound();
        lock.lock();
        // The predicate is always false, so only the end of the period or a stop request ends the
        // wait. An interval of 1 ms halves to 0 and is raised to 1, which keeps the loop from
        // spinning.
        wake_.wait_for(lock, stop, period, [] { return false; });
      }
    });
  });
}

WatchdogThread::~WatchdogThread() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace ornika
