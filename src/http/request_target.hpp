// The request target as handlers see it: the decoded path and the still-encoded query, taken from
// the target exactly as the client sent it. Both protocols read targets through this one
// function, so HTTP/1.1 and HTTP/2 requests reach the router alike.
#pragma once

#include <string_view>

#include "http/http_types.hpp"

namespace ornika {

// Sets r.target, r.path and r.rawQuery from `target`: an origin-form path ("/a/b?x=1"), an
// absolute URL, or "*". False when the target is none of these (the request is answered 400).
[[nodiscard]] bool SetRequestTarget(Request& r, std::string_view target);

}  // namespace ornika
