// The session lock of a TSE device: a lock with one permit and no owning thread. A lock request
// acquires it on its own thread and holds it for the whole session; the session may end on
// another thread (an unlock request, or the time-out's thread), which releases it there.
//
// A waiting acquirer gives up when its cancellation is requested (the client went away) or when
// the lock is closed (the device was removed); a closed lock is never granted again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace ornika {

class SessionLock {
 public:
  enum class Outcome { Acquired, Cancelled, Closed };

  SessionLock() = default;
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Waits, without a time limit, until the lock is free, and takes it; or gives up as above.
  Outcome Acquire(const std::stop_token& cancel = {});
  // Frees the lock and lets one waiting Acquire go on. The caller knows that it is held.
  void Release();
  // Refuses every waiting and later Acquire. A holder keeps the lock until it releases it.
  void Close();
  [[nodiscard]] bool IsHeld() const;
  // How many Acquire calls wait right now.
  [[nodiscard]] std::size_t Waiting() const;

 private:
  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable_any changed_;
  bool held_ = false;
  bool closed_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace ornika
