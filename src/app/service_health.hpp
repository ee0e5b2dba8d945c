// What the service tells its manager about its state: ready once it listens and the first
// detection pass has run, stopping when the orderly stop begins, and alive at every watchdog
// round only while each of its event loops and its detection thread has made progress within the
// watchdog interval. A loop or the detection thread stuck for longer stops the pings, and the
// manager restarts the service.
//
// The loops show progress by running a probe that each round posts to them; the detection thread
// by ending each pass within the interval. Everything may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "app/service_notifier.hpp"

namespace ornika {

class ServiceHealth {
 public:
  // A monotonic clock in milliseconds.
  using Clock = std::function<std::chrono::milliseconds()>;
  // Runs `probe(loop)` on each event loop `loop` in its turn (never on the calling thread).
  using LoopPoster = std::function<void(const std::function<void(std::size_t loop)>& probe)>;

  // `notifier` may be null (no manager to tell); `watchdogInterval` zero: no watchdog.
  ServiceHealth(std::shared_ptr<ServiceNotifier> notifier, std::chrono::milliseconds watchdogInterval,
                Clock clock = SteadyMilliseconds);
  ServiceHealth(const ServiceHealth&) = delete;
  ServiceHealth& operator=(const ServiceHealth&) = delete;

  static std::chrono::milliseconds SteadyMilliseconds();

  [[nodiscard]] std::chrono::milliseconds WatchdogIntervalTime() const { return watchdogInterval_; }

  // The server listens: its `loops` event loops take probes through `post` until DetachLoops.
  void Listening(std::size_t loops, LoopPoster post);
  // The server no longer serves; waits until a probe being posted has been posted.
  void DetachLoops();
  // The detection thread begins a pass, and has ended it; the first pass is the admissions at
  // start. Between passes it pauses, which is no sign of being stuck.
  void DetectionPassBegins();
  void DetectionPassEnded();
  // The orderly stop begins: "STOPPING=1", once; no watchdog pings any more.
  void Stopping();

  // One watchdog round: posts a probe to each loop, then, between readiness and the stop, sends
  // "WATCHDOG=1" when the detection thread and every loop made progress within the interval.
  // True when it sent.
  bool WatchdogRound();

 private:
  void ReadyIfDue();  // with mutex_ held
  void LoopProgress(std::size_t loop);

  const std::shared_ptr<ServiceNotifier> notifier_;
  const std::chrono::milliseconds watchdogInterval_;
  const Clock clock_;

  std::mutex postMutex_;  // guards post_; taken before mutex_, never after it
  LoopPoster post_;

  std::mutex mutex_;  // guards everything below
  bool listening_ = false;
  bool detectionRan_ = false;
  bool ready_ = false;
  bool stopping_ = false;
  bool inPass_ = false;
  std::chrono::milliseconds passBegan_{};
  std::vector<std::chrono::milliseconds> loopProgress_;
};

// Runs the watchdog rounds of `health` on a thread of its own, one every half interval, from
// construction until destruction. Does nothing when `health` has no watchdog.
class WatchdogThread {
 public:
  explicit WatchdogThread(ServiceHealth& health);
  ~WatchdogThread();
  WatchdogThread(const WatchdogThread&) = delete;
  WatchdogThread& operator=(const WatchdogThread&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace ornika
