/*
 * Turns the configured level and limits into a Logger that writes to a rotating file and, when one
 * is given, to a second output. SettingsForLevel picks the values, which NewServiceLogger hands to
 * a RotatingFileWriter and to the logger's options. The folder and the level are checked before
 * any writer is made.
 */
#include "logging/service_logger.hpp"

#include <utility>

#include "common/utils.hpp"
#include "logging/rotating_file.hpp"
#include "platform/file_system.hpp"

namespace ornika {

std::optional<LevelSettings> SettingsForLevel(const std::string& level, int maxLogFileSizeInMegabytes,
                                              int maxLogFilesBackup) {
  if (level == "debug") {
    return LevelSettings{Level::Debug, true, kDebugMaxLogFileSizeInMegabytes, kDebugMaxLogFilesBackup};
  }
  if (level == "info") return LevelSettings{Level::Info, false, maxLogFileSizeInMegabytes, maxLogFilesBackup};
  if (level == "error") return LevelSettings{Level::Error, false, maxLogFileSizeInMegabytes, maxLogFilesBackup};
  return std::nullopt;
}

Logger NewServiceLogger(const std::string& level, const std::string& logDir, int maxLogFileSizeInMegabytes,
                        int maxLogFilesBackup, std::shared_ptr<LogOutput> osStdout, Logger::Clock clock) {
  if (!FileExists(logDir)) log.Panic("Logs path: {}, does not exist", logDir);
  const auto settings = SettingsForLevel(level, maxLogFileSizeInMegabytes, maxLogFilesBackup);
  // `settings` is dereferenced below without another check, so this relies on Panic not returning.
  if (!settings) log.Panic("Invalid Loglevel {}. Allowed values: debug, error, info", level);

  RotatingFileSettings file;
  file.path = platform::JoinPath(logDir, kLogFileName);
  // A negative limit becomes 0 before the cast, which would otherwise wrap it to a huge size; 5
  // gives 5 * 1048576 = 5242880 bytes.
  file.maxSizeBytes = static_cast<std::uint64_t>(std::max(settings->maxLogFileSizeInMegabytes, 0)) * kBytesPerMegabyte;
  file.maxBackups = settings->maxLogFilesBackup;
  file.compress = true;
  // Copied, because the logger's options take `clock` by move below.
  file.clock = clock;

  Logger::Options options;
  options.minLevel = settings->minLevel;
  options.callerField = settings->callerField;
  options.outputs.push_back(std::make_shared<RotatingFileWriter>(std::move(file)));
  if (osStdout) options.outputs.push_back(std::move(osStdout));
  options.clock = std::move(clock);
  return Logger(std::move(options));
}

}  // namespace ornika
