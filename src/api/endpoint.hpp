// The form of every endpoint handler: the server's route handler (http/http_types.hpp) with the
// registry of connected TSEs in front, which the authentication wrapper (auth.hpp) binds when it
// registers the route.
#pragma once

#include <functional>

#include "http/http_types.hpp"

namespace ornika {

class TSEDeviceList;

// The form of every endpoint handler, and the same as a plain function for the route table.
using ornikaHTTPHandler = std::function<void(TSEDeviceList&, ResponseWriter&, const Request&, const RouteParams&)>;
using EndpointFunction = void (*)(TSEDeviceList&, ResponseWriter&, const Request&, const RouteParams&);

}  // namespace ornika
