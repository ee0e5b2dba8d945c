// The request path from raw HTTP/1.1 bytes: the server's request reader with its limits, the request
// as handlers see it, the router, authentication and the endpoint handlers over fake TSEs (see
// support/api_world.hpp for the world and its checks). Every request that is read is answered with
// a status from the router's table, a request never reaches a TSE without the credentials and the
// TSE's current session token, and sessions begin and end only by lock and unlock.
#include <cstdint>
#include <string_view>

#include "support/api_world.hpp"
#include "support/fuzz_check.hpp"
#include "support/request_bytes.hpp"

// A few pipelined requests are enough to lock, use and unlock in one input.
constexpr std::size_t kMaxRequestsPerInput = 8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto requests = ornika::fuzz::ParseRequests(bytes, kMaxRequestsPerInput);
  if (requests.empty()) return 0;
  ornika::fuzz::APIWorld world;
  for (const auto& parsed : requests) {
    if (!parsed.request) {
      FUZZ_CHECK(parsed.refusal == 400 || parsed.refusal == 413 || parsed.refusal == 431 || parsed.refusal == 501,
                 "a refused request without 400, 413, 431 or 501");
      break;
    }
    world.Serve(*parsed.request);
  }
  return 0;
}
