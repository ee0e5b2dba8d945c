// A connection's one timer for all of its deadlines. It is moved only to an earlier moment: a
// later deadline is taken up by the owner when the timer fires, so the many deadlines of a busy
// connection cost no timer operations. A wait that a later arming or a cancel has superseded never
// reaches the owner. Armed on the connection's event loop only; whether and when it is armed may
// be read from another thread (a worker that answers from there, under the connection's lock).
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <utility>

namespace ornika {

class DeadlineTimer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeadlineTimer(const boost::asio::any_io_executor& executor) : timer_(executor) {}

  // Makes the timer fire at `at` at the latest; `onFire()` runs on the event loop when it does,
  // unless a later arming moved the timer or Cancel stopped it. `onFire` must hold the owner of
  // this timer alive (the connection), which the pending wait then refers to.
  template <class OnFire>
  void ArmBy(Clock::time_point at, OnFire&& onFire) {
    if (Armed() && At() <= at) return;
    Arm(at, std::forward<OnFire>(onFire));
  }

  // Stops the pending wait; its handler never runs.
  void Cancel() {
    armed_.store(false, std::memory_order_relaxed);
    ++generation_;
    timer_.cancel();
  }

  [[nodiscard]] bool Armed() const { return armed_.load(std::memory_order_relaxed); }
  [[nodiscard]] Clock::time_point At() const { return at_.load(std::memory_order_relaxed); }

 private:
  template <class OnFire>
  void Arm(Clock::time_point at, OnFire&& onFire) {
    armed_.store(true, std::memory_order_relaxed);
    at_.store(at, std::memory_order_relaxed);
    timer_.expires_at(at);
    timer_.async_wait([this, generation = ++generation_,
                       onFire = std::forward<OnFire>(onFire)](const boost::system::error_code& ec) mutable {
      if (ec == boost::asio::error::operation_aborted || generation != generation_) return;
      armed_.store(false, std::memory_order_relaxed);
      onFire();
    });
  }

  boost::asio::steady_timer timer_;
  std::atomic<Clock::time_point> at_{};
  std::atomic<bool> armed_{false};
  std::uint64_t generation_ = 0;
};

}  // namespace ornika
