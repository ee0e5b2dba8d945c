#include "app/main_routine.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include "app/service.hpp"
#include "common/panic.hpp"
#include "config/configuration.hpp"
#include "config/constants.hpp"
#include "config/limits.hpp"
#include "config/service_settings.hpp"
#include "logging/journal_output.hpp"
#include "logging/logger.hpp"
#include "logging/service_logger.hpp"
#include "platform/file_system.hpp"

namespace ornika {

void MainRoutine(const std::string& relocatedInstallDir, bool withConsole) {
  // A console that went away (a closed pipe) must fail the write, which the logger reports and
  // survives, instead of ending the process; log lines end in "\n" alone on every system.
  platform::PrepareStandardStreams();
  // Until the logger is in place every entry is discarded: a failure up to there reaches only
  // standard error, through the guard around this routine.
  AssertValidBuildFlavor(flavorName);
  const std::string appInstallationPath = GetAppInstallationPath(flavorName, targetOS, relocatedInstallDir);
  const Configuration configuration =
      ReadConfig(InstallationFilePath(appInstallationPath, kConfigFileName, targetOS), targetOS);
  // From here on every part takes its settings from this one value.
  const auto settings = ResolveServiceSettings(configuration, flavorName, targetOS, appInstallationPath);
  PanicIfError(settings);
  // Under systemd the console may be the journal, which then takes each entry with its level.
  const char* journalStream = std::getenv("JOURNAL_STREAM");
  log = NewServiceLogger(settings->configuration.LogLevel, settings->appInstallationPath, kMaxLogFileSizeInMegabytes,
                         kMaxLogFilesBackup,
                         withConsole ? NewConsoleOutput(platform::kStandardOutput, journalStream) : nullptr);
  SetLoggedPanicTracesReachStandardError(IsJournalStream(platform::kStandardOutput, journalStream) &&
                                         IsJournalStream(platform::kStandardError, journalStream));
  RunService(*settings);
}

}  // namespace ornika
