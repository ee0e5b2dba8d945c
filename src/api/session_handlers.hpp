// Endpoints that list the connected TSEs and open and close sessions.
#pragma once

#include "api/endpoint.hpp"
#include "api/error_answers.hpp"
#include "api/session_check.hpp"
#include "http/http_types.hpp"

namespace ornika {

void ListConnectedTSEsHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r,
                              const RouteParams& params);
// Waits until the TSE is free (at most the seconds of the query parameter "wait", when given),
// locks it and answers the new session token. The wait holds no thread: the answer is deferred.
void LockHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);
// Ends the session.
void Unlock(const Session& session, ResponseWriter& w, const Request& r);

// The unlock endpoint as routed: a wrong or stale token is answered quietly (200, empty body);
// the lock stays as it is and the log tells.
inline constexpr EndpointFunction UnlockHandler = TokenChecked<Unlock, TokenRefusal::Quiet>;

// The GET routes with a session-token segment: dispatches on that segment and the action segment
// after it over the session actions of the route table (routes.hpp, where it is defined).
void TSEHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);

}  // namespace ornika
