/*
 * Assembles the REST API: the flavour sets the client limit, each route of the table is wrapped in
 * BasicAuth, and the listener serves the finished router. One clients manager and one throttle are
 * shared by all routes.
 */
#include "restapi/routes.hpp"

#include "common/format.hpp"
#include "config/constants.hpp"
#include "restapi/auth.hpp"

namespace ornika {

void RegisterHandlers(TSEDeviceList& connectedTSEs, Router& router, const std::string& APIToken,
                      std::shared_ptr<HTTPClientManagerInterface> httpClientsManager,
                      std::shared_ptr<AuthThrottle> throttle) {
  for (const auto& route : kAPIRoutes) {
    // Both shared pointers are copied, not moved, because the next route needs them again.
    router.Handle(route.method, route.pattern,
                  BasicAuth(connectedTSEs, route.handler, kAPIUser, APIToken, httpClientsManager,
                            route.enableTooManyClientsDelay, throttle));
  }
  router.SetPanicHandler(PanicHandler);
}

Result<std::shared_ptr<HTTPClientsManager>> NewHTTPClientsManager(const std::string& flavor) {
  const auto found = SupportedFlavors.find(flavor);
  if (found == SupportedFlavors.end()) return std::unexpected(NewError(Sprintf("The flavor: %s is not supported", flavor)));
  HTTPClientsManager::Options options;
  options.maxClients = found->second.maxNumClients;
  return std::make_shared<HTTPClientsManager>(std::move(options));
}

Error StartOrnikaServer(TSEDeviceList& connectedTSEs, const Listener& listener, const std::string& port,
                        const std::string& APIToken, const std::string& certificate, const std::string& key,
                        const std::string& flavor) {
  auto manager = NewHTTPClientsManager(flavor);
  // An unknown flavour ends the start here, before the listener is called.
  if (!manager) return manager.error();
  auto router = std::make_shared<Router>();
  RegisterHandlers(connectedTSEs, *router, APIToken, *manager);
  // The lambda holds its own reference to the router, so the router lives as long as the listener
  // keeps any copy of the handler.
  return listener(port, certificate, key, [router](ResponseWriter& w, const Request& r) { router->ServeHTTP(w, r); });
}

}  // namespace ornika
