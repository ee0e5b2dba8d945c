#include "restapi/session_handlers.hpp"

#include <nlohmann/json.hpp>

#include "devices/tse_device.hpp"
#include "devices/tse_device_list.hpp"
#include "logging/logger.hpp"
#include "restapi/data_handlers.hpp"
#include "restapi/token_parse.hpp"

namespace ornika {
namespace {

// Text a client sent, made safe for a log line: control characters, quotes and backslashes
// escaped as %q escapes them, but without the surrounding quotes.
std::string EscapeClientText(std::string_view text) {
  const std::string quoted = QuoteText(text);
  return quoted.substr(1, quoted.size() - 2);
}

// Serial numbers are stored in lower-case hexadecimal; clients may send either case.
std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::shared_ptr<TSEDevice> FindTSE(TSEDeviceList& connectedTSEs, const std::string& serialNumber) {
  auto device = connectedTSEs.GetTSEBySerialNumber(LowerCase(serialNumber)).second;
  if (!device) log.Error("TSE not found, requested serialNumber: ", EscapeClientText(serialNumber));
  return device;
}

}  // namespace

void ListConnectedTSEsHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request&,
                              const RouteParams&) {
  log.Debug("List Connected TSEs Handler");
  const nlohmann::json serialNumbers = connectedTSEs.SerialNumberList();
  w.WriteHeader(200);
  w.Write(serialNumbers.dump() + "\n");
}

void TSEHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r,
                const RouteParams& params) {
  const std::string sessionToken = params.ByName("sessionToken");
  const std::string path1 = params.ByName("path1");
  if (sessionToken == "lock" && path1.empty()) {
    LockHandler(connectedTSEs, w, r, params);
  } else if (!sessionToken.empty() && path1 == "readInfo") {
    ReadInfoHandler(connectedTSEs, w, r, params);
  } else if (!sessionToken.empty() && path1 == "unlock") {
    UnlockHandler(connectedTSEs, w, r, params);
  } else if (!sessionToken.empty() && path1 == "readWormStore") {
    ReadWormStoreHandler(connectedTSEs, w, r, params);
  } else {
    HTTPError(w, "", 404);
  }
}

void LockHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params) {
  const std::string serialNumber = params.ByName("serialNumber");
  const auto device = FindTSE(connectedTSEs, serialNumber);
  if (!device) {
    HTTPError(w, "TSE not found", 404);
    return;
  }
  // Waits while another session holds the TSE, however long that takes, unless the client goes
  // away meanwhile or the TSE is removed.
  const auto token = device->Reserve(kLockingTimeout, r.clientGone);
  if (!token && token.error() == ReserveRefusal::DeviceRemoved) {
    // Answered as a lock of a TSE that is not connected.
    log.Error("TSE not found, requested serialNumber: ", EscapeClientText(serialNumber));
    HTTPError(w, "TSE not found", 404);
    return;
  }
  if (!token) {
    // Nobody is left to answer; the TSE was never taken.
    log.Debugf("Lock request for TSE %s abandoned by its client", device->SerialNumber());
    return;
  }
  if (r.clientGone.stop_requested()) {
    // Granted just as the client went away: the answer cannot arrive, so the TSE is freed now
    // (with the unlock's log lines) rather than when the session lapses.
    (void)device->ReleaseSession(*token);
    return;
  }
  // The same when the answer fails on its way (the server finds the client gone as it writes).
  w.OnUndelivered([device, granted = *token] { (void)device->ReleaseSession(granted); });
  w.WriteHeader(200);
  w.Write("{\"data\":" + std::to_string(*token) + "}\n");
}

void UnlockHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request&,
                   const RouteParams& params) {
  const std::string sessionToken = params.ByName("sessionToken");
  const auto [device, err] = GetTSEAndValidateToken(connectedTSEs, params.ByName("serialNumber"), sessionToken);
  // A wrong or stale token is answered quietly: the lock stays as it is, the log tells.
  if (err == ErrorTSEIsNotLocked || err == ErrorInvalidToken) return;
  if (err) {
    HTTPError(w, err->Error(), 404);
    return;
  }
  // Checked again under the hold that releases: the session may have lapsed since, and another
  // lock taken the TSE, whose session this request must not end.
  if (const auto released = device->ReleaseSession(ParseSessionToken(sessionToken)); !released) {
    SessionTokenRefused(*device, sessionToken, released.error());
  }
}

Error SessionTokenRefused(const TSEDevice& device, const std::string& sessionToken, const SessionMismatch& mismatch) {
  if (mismatch.kind == SessionMismatch::Kind::InvalidToken) {
    log.Errorf("Tried to access TSE %q with invalid session token %q. Valid token is: %q", device.SerialNumber(),
               sessionToken, std::to_string(mismatch.validToken));
    return ErrorInvalidToken;
  }
  log.Error("The provided token: ", EscapeClientText(sessionToken), ", is no longer valid. The TSE is not locked");
  return ErrorTSEIsNotLocked;
}

std::pair<std::shared_ptr<TSEDevice>, Error> GetTSEAndValidateToken(TSEDeviceList& connectedTSEs,
                                                                    const std::string& serialNumber,
                                                                    const std::string& sessionToken) {
  auto device = FindTSE(connectedTSEs, serialNumber);
  if (!device) return {nullptr, NewError("TSE not found")};
  // The token is compared first: the last session's token keeps matching after the session
  // ended, which is how "not locked" is told apart from "not valid".
  const std::int32_t lockToken = device->LockToken();
  if (ParseSessionToken(sessionToken) != lockToken) {
    return {nullptr, SessionTokenRefused(*device, sessionToken, {SessionMismatch::Kind::InvalidToken, lockToken})};
  }
  if (!device->IsTSELocked()) {
    return {nullptr, SessionTokenRefused(*device, sessionToken, {SessionMismatch::Kind::NotLocked, lockToken})};
  }
  return {std::move(device), nullptr};
}

}  // namespace ornika
