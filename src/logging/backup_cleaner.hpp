// The log-file writer's background cleanup: a worker thread, started by the first request, that
// runs CleanupBackups whenever asked. Requests made while one is still pending merge with it, so
// a burst of rotations costs one cleanup. The worker takes no lock of the writer's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "logging/backup_files.hpp"

namespace ornika {

class BackupCleaner {
 public:
  explicit BackupCleaner(CleanupSettings settings);
  // Stops the worker after the cleanup it is running, if any, and joins it.
  ~BackupCleaner();
  BackupCleaner(const BackupCleaner&) = delete;
  BackupCleaner& operator=(const BackupCleaner&) = delete;

  // Asks for a cleanup; returns at once, unless no worker thread can be started: the cleanup
  // then runs on the calling thread.
  void Request();
  // Waits until no cleanup is pending or running (for tests).
  void WaitIdleForTesting();

 private:
  void Run();
  // False when the system refuses a thread.
  bool StartWorkerLocked();  // mutex_ held
  void CleanUpOnCaller();

  const CleanupSettings settings_;
  std::mutex mutex_;  // guards the three flags and the start of thread_
  std::condition_variable changed_;
  bool pending_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started by the first Request
};

}  // namespace ornika
