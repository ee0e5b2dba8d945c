// A reader-writer lock that prefers writers: once a writer waits, new readers wait behind it.
// The platform's default reader-writer lock (glibc's pthread_rwlock) prefers readers, so a
// steady flow of readers could keep a writer out for ever. Meets the standard SharedMutex
// requirements, so std::unique_lock and std::shared_lock work with it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ornika {

class WriterPreferringMutex {
 public:
  WriterPreferringMutex() = default;
  WriterPreferringMutex(const WriterPreferringMutex&) = delete;
  WriterPreferringMutex& operator=(const WriterPreferringMutex&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

  // Writers and readers waiting for the lock right now (for tests).
  [[nodiscard]] std::size_t WaitingWritersForTesting() const;
  [[nodiscard]] std::size_t WaitingReadersForTesting() const;

 private:
  mutable std::mutex mutex_;  // guards the counters below
  std::condition_variable changed_;
  std::size_t readers_ = 0;         // shared holders
  std::size_t waitingWriters_ = 0;  // writers waiting for the exclusive hold
  std::size_t waitingReaders_ = 0;  // readers waiting for a shared hold
  bool writer_ = false;             // a writer holds the lock
};

}  // namespace ornika
