// Placeholder until the data endpoints land: every route answers 404 with an empty body.
#include "restapi/data_handlers.hpp"

namespace ornika {

void SendCommandHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { HTTPError(w, "", 404); }
void ReadInfoHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { HTTPError(w, "", 404); }
void ReadWormStoreHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { HTTPError(w, "", 404); }
void WriteWormStoreHandler(TSEDeviceList&, ResponseWriter& w, const Request&, const RouteParams&) { HTTPError(w, "", 404); }

}  // namespace ornika
