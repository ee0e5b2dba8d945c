#include "restapi/data_handlers.hpp"

#include "common/format.hpp"
#include "devices/tse_device.hpp"
#include "devices/tse_device_list.hpp"
#include "logging/logger.hpp"
#include "restapi/post_data.hpp"
#include "restapi/session_handlers.hpp"
#include "restapi/token_parse.hpp"
#include "worm/error.hpp"
#include "worm/limits.hpp"

namespace ornika {
namespace {

// The token check every data request passes first; its failures are answered 404 here.
std::shared_ptr<TSEDevice> SessionTSE(TSEDeviceList& connectedTSEs, ResponseWriter& w,
                                      const RouteParams& params) {
  auto [device, err] =
      GetTSEAndValidateToken(connectedTSEs, params.ByName("serialNumber"), params.ByName("sessionToken"));
  if (err) HTTPError(w, err->Error(), 404);
  return device;
}

// The outcome of an operation run under the device's token check. When the session that the
// request names ended since the first check (it lapsed, and maybe another lock took the TSE), the
// operation did not run and the request is answered as the check answers such a token.
template <class R>
std::optional<R> SessionOutcome(InSession<R> outcome, const TSEDevice& device, const RouteParams& params,
                                ResponseWriter& w) {
  if (outcome) return std::move(*outcome);
  HTTPError(w, SessionTokenRefused(device, params.ByName("sessionToken"), outcome.error())->Error(), 404);
  return std::nullopt;
}

std::int32_t RequestToken(const RouteParams& params) { return ParseSessionToken(params.ByName("sessionToken")); }

std::optional<std::int32_t> QueryInt32(const Request& r, std::string_view name) {
  const auto value = r.QueryValue(name);
  if (!value) return std::nullopt;
  return ParseQueryInt32(*value);
}

// Client input that the TSE library cannot take: an error line and 500 with an empty body, the
// answer such a request has always had.
void RefuseInput(ResponseWriter& w, const std::string& line) {
  log.Error(line);
  HTTPError(w, "", 500);
}

}  // namespace

void SendCommandHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r,
                        const RouteParams& params) {
  const auto device = SessionTSE(connectedTSEs, w, params);
  if (!device) return;
  const auto cmd = decodePostData(r.body);
  if (!cmd) {
    log.Error("Send command error, error: ", cmd.error());
    returnWormErrorHandler(cmd.error(), w);
    return;
  }
  // Commands the TSE library cannot take are refused before the TSE is asked.
  if (cmd->empty()) {
    RefuseInput(w, "Send command error, the command is empty");
    return;
  }
  if (cmd->size() > kMaxCommandLength) {
    const Error err = NewWormError("Command longer than " + std::to_string(kMaxCommandLength) + " bytes",
                                   WormErrorInvalidParameter);
    log.Error("Send command error, error: ", err);
    returnWormErrorHandler(err, w);
    return;
  }
  if (auto response = SessionOutcome(device->SendCommandInSession(RequestToken(params), *cmd), *device, params, w)) {
    rawResponse(*response, w);
  }
}

void ReadInfoHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request&,
                     const RouteParams& params) {
  const auto device = SessionTSE(connectedTSEs, w, params);
  if (!device) return;
  if (auto info = SessionOutcome(device->ReadInfoInSession(RequestToken(params)), *device, params, w)) {
    rawResponse(*info, w);
  }
}

void ReadWormStoreHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r,
                          const RouteParams& params) {
  const auto device = SessionTSE(connectedTSEs, w, params);
  if (!device) return;
  const auto offset = QueryInt32(r, "offset");
  const auto numBlocks = QueryInt32(r, "numblocks");
  if (!offset || !numBlocks) {
    log.Error("Read worm store error, invalid parameter offset or numblocks");
    returnWormErrorHandler(NewWormError("Offset or numBlocks invalid", WormErrorInvalidParameter), w);
    return;
  }
  // Block counts whose read buffer cannot be made are refused before the TSE is asked.
  if (*numBlocks < 1) {
    RefuseInput(w, Sprintf("Read worm store error, numblocks %d is below 1", *numBlocks));
    return;
  }
  if (*numBlocks > kMaxBlockCount) {
    log.Errorf("Read worm store error, numblocks %d is above the limit of %d", *numBlocks, kMaxBlockCount);
    returnWormErrorHandler(NewWormError("Offset or numBlocks invalid", WormErrorInvalidParameter), w);
    return;
  }
  if (auto data = SessionOutcome(device->ReadWormStoreInSession(RequestToken(params), *offset, *numBlocks), *device,
                                 params, w)) {
    rawResponse(*data, w);
  }
}

void WriteWormStoreHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r,
                           const RouteParams& params) {
  const auto device = SessionTSE(connectedTSEs, w, params);
  if (!device) return;
  // A body that did not decode has been logged by decodePostData; nothing more is logged here.
  const auto data = decodePostData(r.body);
  const auto offset = QueryInt32(r, "offset");
  if (!data || !offset) {
    returnWormErrorHandler(NewWormError("Offset or data invalid", WormErrorInvalidParameter), w);
    return;
  }
  if (data->empty()) {
    RefuseInput(w, "Write worm store error, the data is empty");
    return;
  }
  const auto written =
      SessionOutcome(device->WriteWormStoreInSession(RequestToken(params), *data, *offset), *device, params, w);
  if (written && *written) returnWormErrorHandler(*written, w);
  // Success: status 200 with an empty body.
}

}  // namespace ornika
