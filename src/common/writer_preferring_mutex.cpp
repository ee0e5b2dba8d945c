/*
 * Builds the lock from one mutex, one condition variable and counters; the mutex guards only the
 * bookkeeping and is free again while the lock itself is held.
 */
#include "common/writer_preferring_mutex.hpp"

namespace ornika {

void WriterPreferringMutex::lock() {
  std::unique_lock lock(mutex_);
  // Counted before the wait, so that new readers are held back while earlier ones finish.
  ++waitingWriters_;
  changed_.wait(lock, [this] { return !writer_ && readers_ == 0; });
  --waitingWriters_;
  writer_ = true;
}

void WriterPreferringMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    writer_ = false;
  }
  // Wakes all, because readers and writers wait on the same condition variable.
  changed_.notify_all();
}

void WriterPreferringMutex::lock_shared() {
  std::unique_lock lock(mutex_);
  ++waitingReaders_;
  changed_.wait(lock, [this] { return !writer_ && waitingWriters_ == 0; });
  --waitingReaders_;
  ++readers_;
}

void WriterPreferringMutex::unlock_shared() {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    last = --readers_ == 0;
  }
  if (last) changed_.notify_all();
}

std::size_t WriterPreferringMutex::WaitingWritersForTesting() const {
  std::lock_guard lock(mutex_);
  return waitingWriters_;
}

std::size_t WriterPreferringMutex::WaitingReadersForTesting() const {
  std::lock_guard lock(mutex_);
  return waitingReaders_;
}

}  // namespace ornika
