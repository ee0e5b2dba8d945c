// The API's error answers in one place: each kind of refusal or failure has its status, its
// plain-text body, the header field it carries and the kind its problem form names, in one table
// (error_answers.cpp). An operation's error is answered by its kind, never by its text.
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.hpp"
#include "http/http_types.hpp"

namespace ornika {

enum class APIError : std::uint8_t {
  Unauthorized,     // 401 "Unauthorized", with the Basic challenge
  TooManyFailures,  // 429 "Too Many Requests"; the caller sets Retry-After, which varies
  TSENotFound,      // 404 "TSE not found": no connected TSE has the serial number
  TSENotLocked,     // 404 "TSE is not locked": the token names the last session, which has ended
  SpentToken,       // 404 "Session token not valid", for a token of an earlier session
  InvalidToken,     // 404 "Session token not valid", for a token that never named a session
  UnknownAction,    // 404, empty body: no session action has these path segments
  TSEBusy,          // 409 "TSE is busy": another session held the TSE for the whole wait
  Overloaded,       // 503 "Service Unavailable" with Retry-After
  RefusedInput,     // 500, empty body: input the TSE library cannot take, refused before asking it
  RequestData,      // 500 {"error":1}: request data refused before the TSE was asked
  TSEError,         // 500 {"error":code}: the TSE failed with its own code
  InternalError,    // 500, empty body: an unexpected failure (the last kind)
};

// What a lock request with "wait" is answered when the TSE was not free within that time.
inline constexpr int kTSEBusyStatus = 409;
inline constexpr const char* kTSEBusyText = "TSE is busy";

// Answers `error` through the plain-text error writer; `code` is the TSE's (or the refusal's)
// error code, which the bodies of RequestData and TSEError carry.
void AnswerError(ResponseWriter& w, APIError error, std::optional<std::int32_t> code = std::nullopt);

// The answer to an operation's error, by its kind: a TSE not found, a refused token, refused
// request data, a TSE's failure; any other kind is an unexpected failure.
[[nodiscard]] APIError APIErrorOf(const Error& err);
void AnswerError(ResponseWriter& w, const Error& err);

}  // namespace ornika
