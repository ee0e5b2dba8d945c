// What the request handler makes of a request, once, on the I/O thread that read it: where the
// request runs, and what serves it there with the parameters of its route. The server carries it
// with the request to the worker, so that nothing is matched twice.
#pragma once

#include "http/http_types.hpp"

namespace ornika {

struct Resolution {
  Placement placement;
  // The route's handler, owned by the request handler (the router); none for the handler's own
  // answers (the router's redirects, OPTIONS, 405 and 404).
  const RouteHandler* handler = nullptr;
  RouteParams params;
};

}  // namespace ornika
