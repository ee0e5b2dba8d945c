#include "logging/backup_cleaner.hpp"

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
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { RunGuarded([this] { Run(); }); });
  }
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
