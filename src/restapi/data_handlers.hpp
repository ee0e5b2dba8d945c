// Endpoints that use a locked TSE: send a command, read the information block, read and write
// the WORM store. Byte data travels base64-encoded in one-key JSON objects.
#pragma once

#include "common/error.hpp"
#include "restapi/http_types.hpp"

namespace ornika {

void SendCommandHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);
void ReadInfoHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);
void ReadWormStoreHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);
void WriteWormStoreHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);

}  // namespace ornika
