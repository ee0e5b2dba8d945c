#include "api/routes.hpp"

#include <thread>

#include "api/auth.hpp"
#include "api/token_parse.hpp"
#include "common/ascii_case.hpp"
#include "common/format.hpp"
#include "config/constants.hpp"
#include "devices/tse_device_list.hpp"
#include "http/worker_pool.hpp"
#include "worm/tse_context.hpp"

namespace ornika {

// The endpoints under the names handlers are known by are the ones the tables route to.
static_assert(kAPIRoutes[3].handler == WriteWormStoreHandler && kAPIRoutes[4].handler == SendCommandHandler);
static_assert(kSessionActions[1].handler == ReadInfoHandler && kSessionActions[2].handler == UnlockHandler &&
              kSessionActions[3].handler == ReadWormStoreHandler);

void TSEHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params) {
  const std::string sessionToken = params.ByName("sessionToken");
  const std::string action = params.ByName("path1");
  for (const auto& candidate : kSessionActions) {
    const bool tokenMatches =
        candidate.token == kAnySessionToken ? !sessionToken.empty() : sessionToken == candidate.token;
    if (tokenMatches && action == candidate.action) {
      candidate.handler(connectedTSEs, w, r, params);
      return;
    }
  }
  HTTPError(w, "", 404);
}

void AddSessionActionWords(Router& router) {
  for (const auto& candidate : kSessionActions) {
    if (candidate.token != kAnySessionToken) router.AddWord("sessionToken", std::string(candidate.token));
    if (!candidate.action.empty()) router.AddWord("path1", std::string(candidate.action));
  }
  for (const auto& route : kAPIRoutes) {
    const std::string_view pattern = route.pattern;
    const std::string_view last = pattern.substr(pattern.rfind('/') + 1);
    if (!last.starts_with(':') && std::string_view(route.method) == "POST") router.AddWord("path1", std::string(last));
  }
}

void RegisterHandlers(TSEDeviceList& connectedTSEs, Router& router, const std::string& APIToken,
                      std::shared_ptr<HTTPClientManagerInterface> httpClientsManager,
                      std::shared_ptr<AuthThrottle> throttle, ServiceIdentity identity) {
  for (const auto& route : kAPIRoutes) {
    router.Handle(route.method, route.pattern,
                  BasicAuth(connectedTSEs, route.handler, kAPIUser, APIToken, httpClientsManager,
                            route.enableTooManyClientsDelay, throttle),
                  route.mayWait, route.inOrderPerTSE ? "serialNumber" : "");
  }
  router.Handle("GET", kStatusRoute,
                BasicAuth(connectedTSEs, NewStatusHandler(std::move(identity), httpClientsManager), kAPIUser, APIToken,
                          httpClientsManager, false, throttle),
                false);
  AddSessionActionWords(router);
  router.SetPanicHandler(PanicHandler);
}

bool HoldsItsTSE(TSEDeviceList& connectedTSEs, const RouteParams& params) {
  const std::string sessionToken = params.ByName("sessionToken");
  if (sessionToken.empty() || sessionToken == "lock") return false;
  const std::string serialNumber = AsciiLowerCase(params.ByName("serialNumber"));
  const std::int32_t token = ParseSessionToken(sessionToken);
  // The list's own short hold, not the lookup that waits for a detection pass: this is asked on
  // the thread that read the request.
  for (const auto& device : connectedTSEs.Devices()) {
    if (device->SerialNumber() == serialNumber) return device->IsTSELocked() && device->LockToken() == token;
  }
  return false;
}

std::shared_ptr<HTTPClientsManager> NewHTTPClientsManager(const Flavor& flavor) {
  HTTPClientsManager::Options options;
  options.maxClients = flavor.maxNumClients;
  // A request slowed down lets the requests queued behind it for its TSE go on without it.
  options.sleep = [](std::chrono::nanoseconds d) {
    WorkerPool::LeaveOrder();
    std::this_thread::sleep_for(d);
  };
  return std::make_shared<HTTPClientsManager>(std::move(options));
}

Result<void> StartOrnikaServer(TSEDeviceList& connectedTSEs, const Listener& listener, const ListenAddress& address,
                               const std::string& APIToken, const std::string& certificate, const std::string& key,
                               const Flavor& flavor) {
  auto manager = NewHTTPClientsManager(flavor);
  auto router = std::make_shared<Router>();
  ServiceIdentity identity{.product = flavor.oemString,
                           .version = version.empty() ? kUnreleasedVersion : version,
                           .libraryVersion = GetLibraryVersion()};
  RegisterHandlers(connectedTSEs, *router, APIToken, std::move(manager), std::make_shared<AuthThrottle>(),
                   std::move(identity));
  return listener(address, certificate, key,
                  RequestHandler([router](ResponseWriter& w, const Request& r) { router->ServeHTTP(w, r); },
                                 [router](const Request& r) { return router->PlacementOf(r); },
                                 [router, &connectedTSEs](const Request& r) {
                                   return HoldsItsTSE(connectedTSEs, router->ParamsOf(r));
                                 }));
}

}  // namespace ornika
