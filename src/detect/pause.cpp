#include "detect/pause.hpp"

#include <condition_variable>
#include <mutex>

namespace ornika {

bool PauseUnlessStopped(const std::stop_token& stop, std::chrono::nanoseconds duration) {
  // The condition variable wakes on the stop request itself (it registers a stop callback), so
  // nothing else needs to notify it.
  std::mutex mu;
  std::condition_variable_any woken;
  std::unique_lock lock(mu);
  woken.wait_for(lock, stop, duration, [] { return false; });
  return stop.stop_requested();
}

}  // namespace ornika
