// The listen-and-serve operation of the running service: it serves like ListenAndServeTLS, and a
// stop requested through the ServerStopper (a termination signal) ends the serving in order: no
// new connections, requests in progress get up to `grace` to be answered, then every connection
// closes. Serving then returns without an error.
#pragma once

#include <chrono>

#include "app/server_stopper.hpp"
#include "app/service_health.hpp"
#include "http/server.hpp"

namespace ornika {

// With `health` (may be null): told when the server listens, its event loops open to liveness
// probes until serving ends.
Listener StoppableListener(ServerStopper& stopper, std::chrono::nanoseconds grace, ServiceHealth* health = nullptr);

}  // namespace ornika
