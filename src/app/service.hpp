// The second half of the main routine: banner, registry, detection thread and HTTPS server, and
// the orderly stop.
#pragma once

#include <string>

#include "config/configuration.hpp"

namespace ornika {

// Runs the service with the start-up's results until a termination signal, and then stops it in
// order and returns; a failure of serving ends it by a panic instead.
void RunService(const Configuration& configuration, const std::string& appInstallationPath,
                const std::string& targetOS);

}  // namespace ornika
