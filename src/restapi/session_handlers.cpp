// Placeholder until the session endpoints land: every route answers 404 with an empty body.
#include "restapi/session_handlers.hpp"

namespace ornika {

void ListConnectedTSEsHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { HTTPError(w, "", 404); }
void TSEHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { HTTPError(w, "", 404); }
void LockHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { HTTPError(w, "", 404); }
void UnlockHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { HTTPError(w, "", 404); }

std::pair<std::shared_ptr<TSEDevice>, Error> GetTSEAndValidateToken(TSEDeviceList&, const std::string&, const std::string&) {
  return {nullptr, NewError("TSE not found")};
}

}  // namespace ornika
