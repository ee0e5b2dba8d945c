#include "api/session_check.hpp"

#include <algorithm>

#include "api/error_answers.hpp"
#include "api/token_parse.hpp"
#include "common/ascii_case.hpp"
#include "common/format.hpp"
#include "devices/tse_device.hpp"
#include "devices/tse_device_list.hpp"
#include "logging/logger.hpp"

namespace ornika {
namespace {

bool IsTokenRefusal(const Error& err) {
  return err.Kind() == ErrorKind::TSENotLocked || err.Kind() == ErrorKind::InvalidToken;
}

// The refusal's 404 answer, whose problem form tells a session that is over (the last one, or
// an earlier one while another session holds the TSE: both texts occur) from a token that never
// named a session of this TSE.
void AnswerRefusal(ResponseWriter& w, const Error& err, std::int32_t token, std::int32_t currentToken) {
  if (err.Kind() == ErrorKind::InvalidToken && token >= 1 && token < currentToken) {
    AnswerError(w, APIError::SpentToken);
    return;
  }
  AnswerError(w, err);
}

}  // namespace

void Session::Refuse(const SessionMismatch& mismatch, ResponseWriter& w) const {
  const Error err = SessionTokenRefused(*device, tokenText, mismatch);
  if (refusal == TokenRefusal::Answered) AnswerRefusal(w, err, token, mismatch.validToken);
}

std::optional<Session> CheckSession(TSEDeviceList& connectedTSEs, const RouteParams& params, TokenRefusal refusal,
                                    ResponseWriter& w) {
  std::string tokenText = params.ByName("sessionToken");
  auto device = GetTSEAndValidateToken(connectedTSEs, params.ByName("serialNumber"), tokenText);
  if (!device) {
    if (!IsTokenRefusal(device.error())) {
      AnswerError(w, device.error());
    } else if (refusal == TokenRefusal::Answered) {
      // Only a refused token looks the TSE up again, for the token it holds now.
      const auto current = connectedTSEs.GetTSEBySerialNumber(AsciiLowerCase(params.ByName("serialNumber"))).second;
      AnswerRefusal(w, device.error(), ParseSessionToken(tokenText), current ? current->LockToken() : 0);
    }
    return std::nullopt;
  }
  const std::int32_t token = ParseSessionToken(tokenText);
  return Session{std::move(*device), token, std::move(tokenText), refusal};
}

Result<std::shared_ptr<TSEDevice>> GetTSEAndValidateToken(TSEDeviceList& connectedTSEs, const std::string& serialNumber,
                                                          const std::string& sessionToken) {
  auto device = FindRequestedTSE(connectedTSEs, serialNumber);
  if (!device) return std::unexpected(NewTSENotFoundError());
  // The token is compared first: the last session's token keeps matching after the session
  // ended, which is how "not locked" is told apart from "not valid".
  const std::int32_t lockToken = device->LockToken();
  if (ParseSessionToken(sessionToken) != lockToken) {
    return std::unexpected(
        SessionTokenRefused(*device, sessionToken, {SessionMismatch::Kind::InvalidToken, lockToken}));
  }
  if (!device->IsTSELocked()) {
    return std::unexpected(SessionTokenRefused(*device, sessionToken, {SessionMismatch::Kind::NotLocked, lockToken}));
  }
  return device;
}

Error SessionTokenRefused(const TSEDevice& device, const std::string& sessionToken, const SessionMismatch& mismatch) {
  if (mismatch.kind == SessionMismatch::Kind::InvalidToken) {
    log.Error("Tried to access TSE {} with invalid session token {}. Valid token is: {}", Quoted(device.SerialNumber()),
              Quoted(sessionToken), Quoted(std::to_string(mismatch.validToken)));
    return NewInvalidTokenError();
  }
  log.Error("The provided token: {}, is no longer valid. The TSE is not locked", EscapeText(sessionToken));
  return NewTSEIsNotLockedError();
}

std::shared_ptr<TSEDevice> FindRequestedTSE(TSEDeviceList& connectedTSEs, const std::string& serialNumber) {
  // Serial numbers are stored in lower-case hexadecimal; clients may send either case, and
  // nearly always send the stored one, which is looked up as it stands.
  const bool lowerCase =
      std::none_of(serialNumber.begin(), serialNumber.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  auto device = (lowerCase ? connectedTSEs.GetTSEBySerialNumber(serialNumber)
                           : connectedTSEs.GetTSEBySerialNumber(AsciiLowerCase(serialNumber)))
                    .second;
  if (!device) LogTSENotFound(serialNumber);
  return device;
}

void LogTSENotFound(const std::string& serialNumber) {
  log.Error("TSE not found, requested serialNumber: {}", EscapeText(serialNumber));
}

}  // namespace ornika
