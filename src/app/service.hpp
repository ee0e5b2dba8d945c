// The second half of the main routine: banner, registry, detection thread and HTTPS server, and
// the orderly stop.
#pragma once

#include "config/service_settings.hpp"

namespace ornika {

// Runs the service with the settings the start-up resolved until a termination signal, and then
// stops it in order and returns; a failure of serving ends it by a panic instead.
void RunService(const ServiceSettings& settings);

}  // namespace ornika
