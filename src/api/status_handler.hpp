// GET /ornika/api/v1/status: what a till or an administrator needs to know about the service
// without asking any TSE: its version and product, the TSE library's version, the limits a client
// must respect, the admission control's count, and for each connected TSE whether a session holds
// it, how long that session has left and how many lock requests wait for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/clients_manager.hpp"
#include "api/endpoint.hpp"
#include "http/http_types.hpp"
#include "http/limits.hpp"

namespace ornika {

// What the status names that is fixed for the service's life.
struct ServiceIdentity {
  std::string product;         // the flavour's product name
  std::string version;         // the service's version text
  std::string libraryVersion;  // the TSE library's version text
};

// The largest data one write carries: the compact body {"data":"..."} within the body limit,
// base64 taking 4 characters for 3 bytes.
inline constexpr std::uint64_t kMaxWriteBytes = (kMaxRequestBodyBytes - sizeof("{\"data\":\"\"}") + 1) / 4 * 3;
static_assert(kMaxWriteBytes == 12'582'903);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The status endpoint (ornikaHTTPHandler form); `now` is the clock session times are measured by.
ornikaHTTPHandler NewStatusHandler(ServiceIdentity identity, std::shared_ptr<HTTPClientManagerInterface> clients,
                                   SteadyNow now = std::chrono::steady_clock::now);

}  // namespace ornika
