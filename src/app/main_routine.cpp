#include "app/main_routine.hpp"

#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>

#include "app/service.hpp"
#include "config/configuration.hpp"
#include "config/constants.hpp"
#include "logging/logger.hpp"
#include "logging/service_logger.hpp"

namespace ornika {
namespace {

constexpr int kMaxLogFileSizeInMegabytes = 50;
constexpr int kMaxLogFilesBackup = 1;

}  // namespace

void MainRoutine(const std::string& relocatedInstallDir) {
  // A console that went away (a closed pipe) must fail the write, which the logger reports and
  // survives, instead of ending the process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  // Until the logger is in place every entry is discarded: a failure up to there reaches only
  // standard error, through the guard around this routine.
  AssertValidBuildFlavor(flavorName);
  const std::string appInstallationPath = GetAppInstallationPath(flavorName, targetOS, relocatedInstallDir);
  const Configuration configuration =
      ReadConfig(InstallationFilePath(appInstallationPath, kConfigFileName, targetOS), targetOS);
  log = NewServiceLogger(configuration.LogLevel, appInstallationPath, kMaxLogFileSizeInMegabytes, kMaxLogFilesBackup,
                         std::make_shared<FdLogOutput>(STDOUT_FILENO));
  RunService(configuration, appInstallationPath, targetOS);
}

}  // namespace ornika
