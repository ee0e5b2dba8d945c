// Endpoints that list the connected TSEs and open and close sessions, and the token check that
// every session request passes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "restapi/http_types.hpp"

namespace ornika {

class TSEDevice;
struct SessionMismatch;

void ListConnectedTSEsHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);
void TSEHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);
void LockHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);
void UnlockHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params);

// The device, or the error: "TSE not found", ErrorInvalidToken or ErrorTSEIsNotLocked.
std::pair<std::shared_ptr<TSEDevice>, Error> GetTSEAndValidateToken(TSEDeviceList& connectedTSEs,
                                                                    const std::string& serialNumber,
                                                                    const std::string& sessionToken);

// The token check's answer for a token that does not name the session holding `device`: writes
// its error line and returns ErrorInvalidToken or ErrorTSEIsNotLocked. Used by the check itself
// and by the operations that check again under the device's hold.
Error SessionTokenRefused(const TSEDevice& device, const std::string& sessionToken, const SessionMismatch& mismatch);

}  // namespace ornika
