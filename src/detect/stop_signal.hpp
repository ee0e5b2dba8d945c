// A one-shot stop signal: raised once, from any thread, and never lowered. A loop looks at it
// before each pause and can pause on it, so that raising it also ends a pause early.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ornika {

class StopSignal {
 public:
  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Raise();
  [[nodiscard]] bool IsRaised() const;
  // Pauses for `duration` or until the signal is raised; true when it was raised.
  bool WaitFor(std::chrono::nanoseconds duration) const;

 private:
  mutable std::mutex mu_;  // guards raised_
  mutable std::condition_variable raisedChanged_;
  bool raised_ = false;
};

}  // namespace ornika
