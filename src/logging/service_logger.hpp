// The service's logger as start-up creates it: from the configured level, writing every entry to
// the rotating "log.txt" in the installation folder and then to the console.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "logging/logger.hpp"

namespace ornika {

inline constexpr const char* kLogFileName = "log.txt";
// The configured level "debug" keeps more and larger files than start-up asks for.
inline constexpr int kDebugMaxLogFileSizeInMegabytes = 1024;
inline constexpr int kDebugMaxLogFilesBackup = 15;

// What a configured level sets.
struct LevelSettings {
  Level minLevel = Level::Info;
  bool callerField = false;
  int maxLogFileSizeInMegabytes = 0;
  int maxLogFilesBackup = 0;
};

// The settings for the configured level text ("debug", "info" or "error", compared exactly), or
// nullopt for any other text.
std::optional<LevelSettings> SettingsForLevel(const std::string& level, int maxLogFileSizeInMegabytes,
                                              int maxLogFilesBackup);

// A logger at the configured `level`, writing to `logDir`/log.txt (rotated at the size limit, with
// the number of backups to keep) and then, when given, to `osStdout`. A missing `logDir` or an
// unknown level is a panic through the process-wide `log`. `clock` tells the time of the lines and
// the backup names (the system clock when empty).
Logger NewServiceLogger(const std::string& level, const std::string& logDir, int maxLogFileSizeInMegabytes,
                        int maxLogFilesBackup, std::shared_ptr<LogOutput> osStdout, Logger::Clock clock = {});

}  // namespace ornika
