#include "restapi/session_handlers.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "devices/tse_device.hpp"
#include "devices/tse_device_list.hpp"
#include "logging/logger.hpp"

namespace ornika {

namespace {

// `text` as a JSON string: as it stands when it needs no escaping (serial numbers are
// hexadecimal text), otherwise as the JSON library writes it.
void AppendJSONString(std::string& out, const std::string& text) {
  const bool plain =
      std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    out += nlohmann::json(text).dump();
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

}  // namespace

// The list is asked for often (tills poll it); it is written straight into one string.
void ListConnectedTSEsHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request&, const RouteParams&) {
  log.Debug("List Connected TSEs Handler");
  const std::vector<std::string> serialNumbers = connectedTSEs.SerialNumberList();
  std::string body;
  body.reserve(3 + serialNumbers.size() * 20);
  body += '[';
  for (std::size_t i = 0; i < serialNumbers.size(); ++i) {
    if (i != 0) body += ',';
    AppendJSONString(body, serialNumbers[i]);
  }
  body += "]\n";
  w.WriteHeader(200);
  w.Write(body);
}

void LockHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params) {
  const std::string serialNumber = params.ByName("serialNumber");
  const auto device = FindRequestedTSE(connectedTSEs, serialNumber);
  if (!device) {
    HTTPError(w, "TSE not found", 404);
    return;
  }
  // Waits while another session holds the TSE, however long that takes, unless the client goes
  // away meanwhile or the TSE is removed.
  const auto token = device->Reserve(kLockingTimeout, r.clientGone);
  if (!token && token.error() == ReserveRefusal::DeviceRemoved) {
    // Answered as a lock of a TSE that is not connected.
    LogTSENotFound(serialNumber);
    HTTPError(w, "TSE not found", 404);
    return;
  }
  if (!token) {
    // Nobody is left to answer; the TSE was never taken.
    log.Debug("Lock request for TSE {} abandoned by its client", device->SerialNumber());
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

void Unlock(const Session& session, ResponseWriter& w, const Request&) {
  // Checked again under the hold that releases: the session may have lapsed since, and another
  // lock taken the TSE, whose session this request must not end.
  if (const auto released = session.device->ReleaseSession(session.token); !released) {
    session.Refuse(released.error(), w);
  }
}

}  // namespace ornika
