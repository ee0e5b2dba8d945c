/*
 * Turns the endpoint tables into a running service. StartOrnikaServer builds the admission
 * control, the router and the service identity, has RegisterHandlers put the tables' handlers
 * behind BasicAuth, and then gives the listener three callbacks: resolve a request, serve it, and
 * tell whether its session holds its TSE. The session actions are chosen by index through
 * SessionActionIndex, and both TSEHandler and the choice registered with the router rely on that
 * index matching the order of kSessionActions.
 */
#include "api/routes.hpp"

#include "api/auth.hpp"
#include "api/error_answers.hpp"
#include "api/token_parse.hpp"
#include "common/ascii_case.hpp"
#include "common/format.hpp"
#include "config/constants.hpp"
#include "devices/tse_device_list.hpp"
#include "worm/tse_context.hpp"

namespace ornika {

// The endpoints under the names handlers are known by are the ones the tables route to.
static_assert(kAPIRoutes[3].handler == WriteWormStoreHandler && kAPIRoutes[4].handler == SendCommandHandler);
static_assert(kSessionActions[1].handler == ReadInfoHandler && kSessionActions[2].handler == UnlockHandler &&
              kSessionActions[3].handler == ReadWormStoreHandler);

std::size_t SessionActionIndex(const RouteParams& params) {
  const std::string sessionToken = params.ByName("sessionToken");
  const std::string action = params.ByName("path1");
  for (std::size_t i = 0; i < kSessionActions.size(); ++i) {
    const SessionAction& candidate = kSessionActions[i];
    // The wildcard takes any non-empty text, "lock" included. The pair "lock" and "readInfo"
    // misses entry 0 on its action and is taken by entry 1, whose token check then judges the
    // text.
    const bool tokenMatches =
        candidate.token == kAnySessionToken ? !sessionToken.empty() : sessionToken == candidate.token;
    if (tokenMatches && action == candidate.action) return i;
  }
  // One past the last entry, which is the position RegisterHandlers gives to
  // NoSessionActionHandler.
  return kSessionActions.size();
}

void NoSessionActionHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) {
  AnswerError(w, APIError::UnknownAction);
}

// RegisterHandlers recognises this function in the route table and registers the separate actions
// in its place, so a routed request reaches its action without passing through here. A direct call
// makes the same choice by the same index.
void TSEHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params) {
  const std::size_t chosen = SessionActionIndex(params);
  const EndpointFunction handler =
      chosen < kSessionActions.size() ? kSessionActions[chosen].handler : NoSessionActionHandler;
  handler(connectedTSEs, w, r, params);
}

void AddSessionActionWords(Router& router) {
  for (const auto& candidate : kSessionActions) {
    if (candidate.token != kAnySessionToken) router.AddWord("sessionToken", std::string(candidate.token));
    if (!candidate.action.empty()) router.AddWord("path1", std::string(candidate.action));
  }
  for (const auto& route : kAPIRoutes) {
    const std::string_view pattern = route.pattern;
    // For the sendCommand route this yields "sendCommand". A last segment that is itself a
    // parameter, such as ":path1", is no fixed word and is passed over below.
    const std::string_view last = pattern.substr(pattern.rfind('/') + 1);
    if (!last.starts_with(':') && std::string_view(route.method) == "POST") router.AddWord("path1", std::string(last));
  }
}

void RegisterHandlers(TSEDeviceList& connectedTSEs, Router& router, const std::string& APIToken,
                      std::shared_ptr<HTTPClientManagerInterface> httpClientsManager,
                      std::shared_ptr<AuthThrottle> throttle, ServiceIdentity identity) {
  // Each call hands on the same admission control and throttle, so the routes share one count of
  // clients and one guard. The lambda captures by reference and must not outlive this call.
  const auto wrapped = [&](EndpointFunction handler, bool enableTooManyClientsDelay) {
    return BasicAuth(connectedTSEs, handler, kAPIUser, APIToken, httpClientsManager, enableTooManyClientsDelay,
                     throttle);
  };
  for (const auto& route : kAPIRoutes) {
    const std::string orderBy = route.inOrderPerTSE ? "serialNumber" : "";
    if (route.handler != TSEHandler) {
      router.Handle(route.method, route.pattern, wrapped(route.handler, route.enableTooManyClientsDelay), route.mayWait,
                    orderBy);
      continue;
    }
    // TSEHandler's choice is made when the request is resolved: each session action, and the
    // answer to none, behind the same wrapper as the route.
    std::vector<RouteHandler> actions;
    // Pushed in table order, because the router picks from this list with the index
    // SessionActionIndex returns. With four actions, indices 0 to 3 are the actions and 4 is the
    // answer to none.
    for (const auto& action : kSessionActions)
      actions.push_back(wrapped(action.handler, route.enableTooManyClientsDelay));
    actions.push_back(wrapped(NoSessionActionHandler, route.enableTooManyClientsDelay));
    router.HandleChoice(route.method, route.pattern, std::move(actions), SessionActionIndex, route.mayWait, orderBy);
  }
  // The admission control is copied into both calls: moving it into one could leave the other with
  // a null pointer, as the order in which arguments are evaluated is not fixed.
  router.Handle("GET", kStatusRoute,
                BasicAuth(connectedTSEs, NewStatusHandler(std::move(identity), httpClientsManager), kAPIUser, APIToken,
                          httpClientsManager, false, throttle),
                false);
  AddSessionActionWords(router);
  router.SetPanicHandler(PanicHandler);
}

bool HoldsItsTSE(TSEDeviceList& connectedTSEs, const RouteParams& params) {
  const std::string sessionToken = params.ByName("sessionToken");
  // "lock" asks for a session and so cannot hold one yet.
  if (sessionToken.empty() || sessionToken == "lock") return false;
  const std::string serialNumber = AsciiLowerCase(params.ByName("serialNumber"));
  const std::int32_t token = ParseSessionToken(sessionToken);
  // The list's own short hold, not the lookup that waits for a detection pass: this is asked on
  // the thread that read the request.
  for (const auto& device : connectedTSEs.Devices()) {
    // Both tests are needed, since the last session's token keeps matching after that session has
    // ended. The first device with the serial number settles the answer.
    if (device->SerialNumber() == serialNumber) return device->IsTSELocked() && device->LockToken() == token;
  }
  return false;
}

std::shared_ptr<HTTPClientsManager> NewHTTPClientsManager(const Flavor& flavor) {
  HTTPClientsManager::Options options;
  options.maxClients = flavor.maxNumClients;
  return std::make_shared<HTTPClientsManager>(std::move(options));
}

Result<void> StartOrnikaServer(TSEDeviceList& connectedTSEs, const Listener& listener, const ListenAddress& address,
                               const std::string& APIToken, const std::string& certificate, const std::string& key,
                               const Flavor& flavor) {
  auto manager = NewHTTPClientsManager(flavor);
  // Shared, because the resolving and serving callbacks each keep a copy and the router must live
  // as long as either of them.
  auto router = std::make_shared<Router>();
  ServiceIdentity identity{.product = flavor.oemString,
                           .version = version.empty() ? kUnreleasedVersion : version,
                           .libraryVersion = GetLibraryVersion()};
  // Registration is complete before the listener is called, so no request meets a half-filled
  // router.
  RegisterHandlers(connectedTSEs, *router, APIToken, std::move(manager), std::make_shared<AuthThrottle>(),
                   std::move(identity));
  return listener(address, certificate, key,
                  RequestHandler::Resolving([router](const Request& r) { return router->Resolve(r); },
                                            [router](ResponseWriter& w, const Request& r, const Resolution& resolved) {
                                              // Serves from the resolution made by the first
                                              // callback, so the route and session action are not
                                              // chosen a second time.
                                              router->Serve(w, r, resolved);
                                            },
                                            [&connectedTSEs](const Request&, const Resolution& resolved) {
                                              // The device list is captured by reference and has
                                              // to outlive the listener's use of these callbacks.
                                              return HoldsItsTSE(connectedTSEs, resolved.params);
                                            }));
}

}  // namespace ornika
