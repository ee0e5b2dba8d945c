// The bound on the orderly stop. A TSE whose library call does not return (a hung stick, a library
// that waits on its hardware) would otherwise hold the stop for as long as it likes: the request
// that waits for it, the detection pass in it, the release of its context. Armed when the stop is
// asked for, the deadline runs its action once `limit` has passed, unless the stop was done first;
// the service's action logs what is left behind and ends the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ornika {

class StopDeadline {
 public:
  // `onOverrun` runs on the deadline's own thread, with the deadline's lock held, so that a
  // Disarm() that comes meanwhile waits for it (the service's action never returns).
  StopDeadline(std::chrono::milliseconds limit, std::function<void()> onOverrun);
  // Disarms and waits for the thread.
  ~StopDeadline();
  StopDeadline(const StopDeadline&) = delete;
  StopDeadline& operator=(const StopDeadline&) = delete;

  // Starts counting, at the first call only; nothing after a Disarm().
  void Arm();
  // The stop is done: the action will not run. False when it has run already.
  bool Disarm();

 private:
  void Watch(const std::stop_token& stop);

  const std::chrono::milliseconds limit_;
  const std::function<void()> onOverrun_;
  std::mutex mu_;  // guards the three below, and is held while the action runs
  std::condition_variable_any changed_;
  std::optional<std::chrono::steady_clock::time_point> armedAt_;
  bool disarmed_ = false;
  bool overran_ = false;
  std::jthread thread_;  // last: started once everything it uses exists
};

}  // namespace ornika
