// The main routine: flavour check, installation folder, configuration, logger, banner, registry,
// detection thread, HTTPS server. Returns only if serving ends, which it does by a panic.
#pragma once

#include <string>

namespace ornika {

// `relocatedInstallDir` is the installation folder the executable was built with; empty: the
// flavour's folder.
void MainRoutine(const std::string& relocatedInstallDir);

}  // namespace ornika
