// The session lock of a TSE device: a lock with one permit and no owning thread. A lock request
// acquires it on its own thread and holds it for the whole session; the session may end on
// another thread (an unlock request, or the time-out's thread), which releases it there.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ornika {

class SessionLock {
 public:
  SessionLock() = default;
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Waits, without a time limit, until the lock is free, and takes it.
  void Acquire();
  // Frees the lock and lets one waiting Acquire go on. The caller knows that it is held.
  void Release();
  [[nodiscard]] bool IsHeld() const;
  // How many Acquire calls wait right now.
  [[nodiscard]] int Waiting() const;

 private:
  mutable std::mutex mu_;  // guards held_ and waiting_
  std::condition_variable freed_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace ornika
