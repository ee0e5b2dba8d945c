// The token check of the session endpoints, beside the route table (routes.hpp): a request within
// a session names the TSE by its serial number and the session by its token, and its handler runs
// only when that token names the session that holds the TSE. Endpoints that need the token are
// written TokenChecked<handler> in the table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/endpoint.hpp"
#include "common/error.hpp"
#include "http/http_types.hpp"

namespace ornika {

class TSEDevice;
struct SessionMismatch;

// How a token that does not name the TSE's session is answered. A serial number that names no
// connected TSE is answered 404 "TSE not found" either way.
enum class TokenRefusal {
  Answered,  // 404 with the check's text: "Session token not valid" or "TSE is not locked"
  Quiet,     // nothing more (200, empty body); only the check's log line tells of it (unlock)
};

// A request that passed the token check.
struct Session {
  std::shared_ptr<TSEDevice> device;
  std::int32_t token = 0;  // the session token as a number
  std::string tokenText;   // as the client sent it, for log lines
  TokenRefusal refusal = TokenRefusal::Answered;

  // Answers a request whose session ended after the check (it lapsed, and another lock may have
  // taken the TSE), found by an operation that checks again under the device's hold: the
  // operation did not run, and the request is answered as the check answers such a token.
  void Refuse(const SessionMismatch& mismatch, ResponseWriter& w) const;
};

// The form of a handler that runs within a session.
using SessionHandler = void (*)(const Session&, ResponseWriter&, const Request&);

// The token check on the route parameters "serialNumber" and "sessionToken": the session, or
// nullopt after the refusal was answered.
std::optional<Session> CheckSession(TSEDeviceList& connectedTSEs, const RouteParams& params, TokenRefusal refusal,
                                    ResponseWriter& w);

// An endpoint handler that runs `handler` after the token check.
template <SessionHandler handler, TokenRefusal refusal = TokenRefusal::Answered>
void TokenChecked(TSEDeviceList& connectedTSEs, ResponseWriter& w, const Request& r, const RouteParams& params) {
  if (const auto session = CheckSession(connectedTSEs, params, refusal, w)) handler(*session, w, r);
}

// The device, or the error: "TSE not found", or one of kind InvalidToken or TSENotLocked, each
// after its error line. The token is compared before the lock state.
[[nodiscard]] Result<std::shared_ptr<TSEDevice>> GetTSEAndValidateToken(TSEDeviceList& connectedTSEs,
                                                                        const std::string& serialNumber,
                                                                        const std::string& sessionToken);

// The check's answer for a token that does not name the session holding `device`: writes its
// error line and returns the error of kind InvalidToken or TSENotLocked.
Error SessionTokenRefused(const TSEDevice& device, const std::string& sessionToken, const SessionMismatch& mismatch);

// The TSE named by a serial number from a request path (either letter case), or null after the
// error line for a TSE that is not connected.
std::shared_ptr<TSEDevice> FindRequestedTSE(TSEDeviceList& connectedTSEs, const std::string& serialNumber);
// That error line, with the serial number as the client sent it.
void LogTSENotFound(const std::string& serialNumber);

}  // namespace ornika
