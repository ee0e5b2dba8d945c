// The main routine: flavour check, installation folder, configuration, logger, banner, registry,
// detection thread, HTTPS server. Returns after the orderly stop that a termination signal starts;
// a failure ends the process by a panic.
#pragma once

#include <string>

namespace ornika {

// `relocatedInstallDir` is the installation folder the executable was built with; empty: the
// flavour's folder. Without a console (a Windows service) log lines go to the log file only.
void MainRoutine(const std::string& relocatedInstallDir, bool withConsole = true);

}  // namespace ornika
