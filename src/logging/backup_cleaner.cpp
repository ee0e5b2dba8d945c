#include "logging/backup_cleaner.hpp"

#include <system_error>
#include <utility>

#include "common/panic.hpp"

namespace ornika {

BackupCleaner::BackupCleaner(CleanupSettings settings) : settings_(std::move(settings)) {}

BackupCleaner::~BackupCleaner() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackupCleaner::Request() {
  bool haveWorker = true;
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (!thread_.joinable()) haveWorker = StartWorkerLocked();
  }
  changed_.notify_all();
  // The log writer calls this while it writes a line: a system out of threads must not make
  // that write fail (nor throw through the logger), so the cleanup then runs here, and the next
  // request tries to start the worker again.
  if (!haveWorker) CleanUpOnCaller();
}

bool BackupCleaner::StartWorkerLocked() {
  try {
    thread_ = std::thread([this] { RunGuarded([this] { Run(); }); });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void BackupCleaner::CleanUpOnCaller() {
  std::unique_lock lock(mutex_);
  // Only this caller's own request is left: no worker exists to take it.
  if (!pending_ || running_) return;
  pending_ = false;
  running_ = true;
  lock.unlock();
  CleanupBackups(settings_);
  lock.lock();
  running_ = false;
  changed_.notify_all();
}

void BackupCleaner::WaitIdleForTesting() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_ && !running_; });
}

void BackupCleaner::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return pending_ || stopping_; });
    if (stopping_) return;
    pending_ = false;
    running_ = true;
    lock.unlock();
    CleanupBackups(settings_);
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace ornika
