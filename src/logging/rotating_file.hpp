// The log file: a LogOutput that appends lines to "log.txt" and rotates it by size. When a line
// would take the file past the maximum size, the file is renamed to a backup named with the UTC
// time ("log-2021-03-18T09-15-02.317.txt") and a new one is started; a background cleanup then
// deletes the backups beyond the number to keep and compresses the rest with gzip.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "logging/backup_cleaner.hpp"
#include "logging/logger.hpp"
#include "platform/file_system.hpp"

namespace ornika {

inline constexpr std::uint64_t kBytesPerMegabyte = 1024 * 1024;

struct RotatingFileSettings {
  std::string path;                // the log file
  std::uint64_t maxSizeBytes = 0;  // a line that would take the file past it rotates first
  int maxBackups = 1;
  bool compress = true;
  // Names the backups; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
};

class RotatingFileWriter final : public LogOutput {
 public:
  explicit RotatingFileWriter(RotatingFileSettings settings);
  ~RotatingFileWriter() override;
  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

  // Writes one line whole, or nothing of it: a write that fails part-way (a full disk) is taken
  // back. The file is opened at the first line (appending to an existing file
  // unless that line would fill it) and stays open until a rotation.
  Result<void> Write(std::string_view line) override;
  void Sync() override;

  // Waits until the background cleanup has nothing pending or running (for tests).
  void WaitForCleanupForTesting() { cleaner_.WaitIdleForTesting(); }

 private:
  [[nodiscard]] Result<void> OpenExistingOrNew(std::uint64_t writeLength);
  [[nodiscard]] Result<void> OpenNew();
  [[nodiscard]] Result<void> Rotate();
  void CloseFile();

  const RotatingFileSettings settings_;
  BackupCleaner cleaner_;
  std::mutex mutex_;  // guards file_ and size_: one line, or one rotation, at a time
  platform::File file_;
  std::uint64_t size_ = 0;  // bytes in the open file
  bool cutShort_ = false;   // the file ends in part of a line that could not be taken back
};

}  // namespace ornika
