// The backups of a size-rotated log file: their names and the cleanup that deletes the surplus
// ones and compresses the rest. For the log file "log.txt" a backup is named "log-" plus the UTC
// time of its rotation plus ".txt", e.g. "log-2021-03-18T09-15-02.317.txt", and ".gz" is appended
// once it is compressed.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace ornika {

// The backup name for a log file named `logFileName` ("log.txt") rotated at `t` (written in UTC,
// milliseconds truncated).
std::string BackupName(const std::string& logFileName, std::chrono::system_clock::time_point t);

// The time text of `name` when it is a backup name of `logFileName`, compressed or not; nullopt
// for every other name (among them the log file itself). The fixed-width text sorts as the time.
std::optional<std::string> BackupTimeText(const std::string& logFileName, const std::string& name);

struct CleanupSettings {
  std::string folder;
  std::string logFileName = "log.txt";
  int maxBackups = 1;
  bool compress = true;
};

// One cleanup: of the backups in the folder, newest first, the first `maxBackups` distinct ones
// (a backup and its compressed copy count once) stay and the others are deleted; then every
// remaining uncompressed backup is compressed with gzip. Other files are never touched. Failures
// are not reported: the next cleanup tries again.
void CleanupBackups(const CleanupSettings& settings);

// Compresses `source` into `target` (gzip, default level, permissions of `source`), then deletes
// `source`. On failure a partial `target` is deleted and `source` stays.
[[nodiscard]] Result<void> CompressFile(const std::string& source, const std::string& target);

}  // namespace ornika
