// The second half of the main routine: banner, registry, detection thread and HTTPS server.
#pragma once

#include <string>

#include "config/configuration.hpp"

namespace ornika {

// Runs the service with the start-up's results; returns only by a panic when serving fails.
void RunService(const Configuration& configuration, const std::string& appInstallationPath,
                const std::string& targetOS);

}  // namespace ornika
