#include "api/session_handlers.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/data_answers.hpp"
#include "api/error_answers.hpp"
#include "api/token_parse.hpp"
#include "config/limits.hpp"
#include "devices/tse_device.hpp"
#include "devices/tse_device_list.hpp"
#include "http/limits.hpp"
#include "http/log_throttle.hpp"
#include "logging/logger.hpp"
#include "worm/error.hpp"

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
namespace {

// The list's answer body as this thread last made it, for the registry and list version it was
// made from: the list changes only when a TSE comes or goes, and is asked for far more often.
struct ListBody {
  const TSEDeviceList* registry = nullptr;
  std::uint64_t version = 0;
  std::string text;
};

const std::string& CurrentListBody(TSEDeviceList& connectedTSEs) {
  thread_local ListBody made;
  if (made.registry == &connectedTSEs && made.version == connectedTSEs.ListVersion()) return made.text;
  std::uint64_t version = 0;
  const std::vector<std::string> serialNumbers = connectedTSEs.SerialNumberList(version);
  std::string body;
  body.reserve(3 + serialNumbers.size() * 20);
  body += '[';
  for (std::size_t i = 0; i < serialNumbers.size(); ++i) {
    if (i != 0) body += ',';
    AppendJSONString(body, serialNumbers[i]);
  }
  body += "]\n";
  made = {&connectedTSEs, version, std::move(body)};
  return made.text;
}

}  // namespace

void ListConnectedTSEsHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request&, const RouteParams&) {
  log.Debug("List Connected TSEs Handler");
  const std::string& body = CurrentListBody(connectedTSEs);
  w.WriteHeader(200);
  w.Write(body);
}

namespace {

// Refusals for want of room among the waiters are logged at most once a minute.
LogThrottle lockWaitersFullLog{kOverloadLogInterval};

// The answer to a lock request once its wait is over.
void AnswerLock(const std::shared_ptr<TSEDevice>& device, const std::string& serialNumber, const ReserveResult& token,
                DeferredAnswer& answer) {
  ResponseWriter& w = answer.Writer();
  if (token) {
    // When the answer fails on its way (the server finds the client gone as it writes), the TSE
    // goes on to the next waiter rather than waiting for the session to lapse.
    w.OnUndelivered([device, granted = *token] { (void)device->ReleaseSession(granted); });
    w.WriteHeader(200);
    w.Write("{\"data\":" + std::to_string(*token) + "}\n");
    answer.Send();
    return;
  }
  switch (token.error()) {
    case ReserveRefusal::DeviceRemoved:
      // Answered as a lock of a TSE that is not connected.
      LogTSENotFound(serialNumber);
      AnswerError(w, APIError::TSENotFound);
      break;
    case ReserveRefusal::Cancelled:
      // Nobody is left to answer; the TSE was never taken.
      log.Debug("Lock request for TSE {} abandoned by its client", device->SerialNumber());
      break;
    case ReserveRefusal::TooManyWaiting:
      if (const auto heldBack = lockWaitersFullLog.Allow()) {
        log.Error("{} lock requests wait for TSE {}, the limit: answering 503 ({} such events not logged before)",
                  kMaxLockWaiters, device->SerialNumber(), *heldBack);
      }
      AnswerError(w, APIError::Overloaded);
      break;
    case ReserveRefusal::WaitExpired:
      AnswerError(w, APIError::TSEBusy);
      break;
    case ReserveRefusal::Failed:
      AnswerError(w, APIError::InternalError);
      break;
  }
  answer.Send();
}

}  // namespace

void LockHandler(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params) {
  const std::string serialNumber = params.ByName("serialNumber");
  const auto device = FindRequestedTSE(connectedTSEs, serialNumber);
  if (!device) {
    AnswerError(w, APIError::TSENotFound);
    return;
  }
  // Without "wait" the request waits as long as the TSE is held.
  std::optional<std::chrono::nanoseconds> maxWait;
  if (const auto waitText = r.QueryValue("wait")) {
    const auto seconds = ParseLockWaitSeconds(*waitText);
    if (!seconds) {
      log.Error("Lock error, invalid parameter wait");
      returnWormErrorHandler(NewRequestDataError("wait invalid"), w);
      return;
    }
    maxWait = std::chrono::seconds(*seconds);
  }
  // The request waits as a continuation in the TSE's queue, not on a thread, unless the client
  // goes away meanwhile, the wait runs out or the TSE is removed.
  AnswerLater(w, [&](DeferredAnswer deferred) {
    auto answer = std::make_shared<DeferredAnswer>(std::move(deferred));
    device->ReserveAsync(LockingTimeout, {.cancel = r.clientGone, .maxWait = maxWait, .maxWaiters = kMaxLockWaiters},
                         [device, serialNumber, answer](const ReserveResult& token) {
                           AnswerLock(device, serialNumber, token, *answer);
                         });
  });
}

void Unlock(const Session& session, ResponseWriter& w, const Request&) {
  // Checked again under the hold that releases: the session may have lapsed since, and another
  // lock taken the TSE, whose session this request must not end.
  if (const auto released = session.device->ReleaseSession(session.token); !released) {
    session.Refuse(released.error(), w);
  }
}

}  // namespace ornika
