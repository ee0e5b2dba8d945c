// HTTP/1.1 requests from raw bytes as a connection of the server receives them: the server's
// request reader with its limits, then the request as handlers see it. No sockets.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "http/http_types.hpp"

namespace ornika::fuzz {

struct ParsedRequest {
  std::optional<Request> request;  // absent: the connection answers `refusal` and closes
  int refusal = 0;                 // 400 (not HTTP, or a target that is not a path), 413, 431, 501
  bool keepAlive = false;
};

// The requests the bytes hold, in order, up to `maxRequests`; reading stops at the first refusal,
// at a request that closes the connection, and where the bytes end inside a request (the server
// would wait for the rest).
std::vector<ParsedRequest> ParseRequests(std::string_view bytes, std::size_t maxRequests);

}  // namespace ornika::fuzz
