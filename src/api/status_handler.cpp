/*
 * Answers the status request with one JSON object: the service's identity, its limits, the client
 * counts and an entry for each connected TSE. NewStatusHandler keeps the identity, the admission
 * control and the clock in the handler it returns, and that handler builds a new body for each
 * request with Limits and TSEStatus. The ordered JSON type keeps the members in the order they are
 * written here.
 */
#include "api/status_handler.hpp"

#include <nlohmann/json.hpp>

#include "config/limits.hpp"
#include "devices/tse_device.hpp"
#include "devices/tse_device_list.hpp"
#include "http/limits.hpp"
#include "worm/limits.hpp"

namespace ornika {
namespace {

// The cast cuts toward zero: 1,999,999 ns gives 1, and a session with less than a millisecond left
// shows 0 while still locked.
std::int64_t Milliseconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

nlohmann::ordered_json Limits(const HTTPClientManagerInterface& clients) {
  return {
      {"maxCommandBytes", kMaxCommandLength},
      {"maxResponseBytes", kWormBlockSize},
      {"maxWriteBytes", kMaxWriteBytes},
      {"maxBlocksPerRead", kMaxBlockCount},
      {"blockBytes", kWormBlockSize},
      {"maxRequestHeadBytes", kMaxRequestHeadBytes},
      {"maxRequestBodyBytes", kMaxRequestBodyBytes},
      {"sessionTimeoutMs", Milliseconds(LockingTimeout)},
      {"maxRequestsInFlight", kMaxRequestsInFlight},
      {"clientsPerTSE", clients.ClientsPerTSE()},
      {"commandDelayMs", Milliseconds(maxClientsTimePenalty)},
      {"clientMemoryMs", Milliseconds(clientsExpirationTime)},
  };
}

nlohmann::ordered_json TSEStatus(const TSEDevice& device, std::chrono::steady_clock::time_point now) {
  // One reading supplies both "locked" and the time left, so the two cannot contradict each other
  // within an entry.
  const auto left = device.SessionTimeLeft(now);
  nlohmann::ordered_json tse = {
      {"serialNumber", device.SerialNumber()},
      {"locked", left.has_value()},
      {"sessionTimeLeftMs", nullptr},
      {"lockWaiters", device.LockWaiters()},
  };
  // The member was set to null above, so it is present, and in the same place, for an unlocked TSE
  // too.
  if (left) tse["sessionTimeLeftMs"] = Milliseconds(*left);
  return tse;
}

}  // namespace

ornikaHTTPHandler NewStatusHandler(ServiceIdentity identity, std::shared_ptr<HTTPClientManagerInterface> clients,
                                   SteadyNow now) {
  return [identity = std::move(identity), clients = std::move(clients), now = std::move(now)](
             TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request&, const RouteParams&) {
    const auto devices = connectedTSEs.Devices();
    // Read once, so that the times left of all TSEs are measured from the same instant.
    const auto at = now();
    nlohmann::ordered_json tses = nlohmann::ordered_json::array();
    for (const auto& device : devices) tses.push_back(TSEStatus(*device, at));
    // A negative number of clients per TSE is raised to 0 first, since the cast would turn it into
    // a huge unsigned value. Two TSEs with 3 clients each give 6.
    const std::size_t served = devices.size() * static_cast<std::size_t>(std::max(clients->ClientsPerTSE(), 0));
    // Kept in a variable so that the number shown and "commandsDelayed" agree. With 6 served, 6
    // counted gives false and 7 gives true; with 0 served the flag stays false whatever the count.
    const std::size_t counted = clients->CountedClients();
    const nlohmann::ordered_json body = {
        {"product", identity.product},
        {"version", identity.version},
        {"tseLibraryVersion", identity.libraryVersion},
        {"limits", Limits(*clients)},
        {"clients", {{"counted", counted}, {"served", served}, {"commandsDelayed", served != 0 && counted > served}}},
        {"tses", std::move(tses)},
    };
    w.WriteHeader(200);
    // Texts from the library or the build may hold any bytes: replaced, never a failure.
    w.Write(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  };
}

}  // namespace ornika
