// Error answers a program can read: a client that sends "Accept: application/problem+json" gets
// every error answer as an RFC 9457 problem object with a stable `code`, instead of the plain
// text the service answers otherwise. Statuses and header fields stay as they are.
//
// Every error answer goes through the plain-text error writer (HTTPError), which records the
// error's kind in the answer; the kind comes from the answer's status and text by the table in
// problem.cpp, or from the caller where one text stands for several kinds (a TSE's own error
// code 1 and request data the service refused, a failure and an empty command). Where an answer
// is finished for a request that asked for the problem form, ToProblemForm rewrites it.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ornika {

class ResponseWriter;

enum class ProblemKind : std::uint8_t {
  None,  // not an error answer
  BadRequest,
  Unauthorized,
  TooManyFailures,
  TSENotFound,
  SessionEnded,
  SessionTokenInvalid,
  UnknownAction,
  NotFound,
  MethodNotAllowed,
  TSEBusy,
  TooLarge,
  BadRequestData,
  TSEError,
  InternalError,
  Overloaded,
};

// What an error answer records for its problem form.
struct ProblemRecord {
  ProblemKind kind = ProblemKind::None;
  std::optional<std::int32_t> tseCode;  // the TSE's own error code, for TSEError
};

// The media type of the problem form.
inline constexpr std::string_view kProblemMediaType = "application/problem+json";

// The stable code of a kind ("tse-not-found", ...); empty for None.
[[nodiscard]] std::string_view ProblemCode(ProblemKind kind);

// The kind of a plain-text error answer by its status and message, as the service writes them.
[[nodiscard]] ProblemKind ProblemKindOf(int status, std::string_view message);

// Whether the request's Accept fields name the problem form (with a weight above zero).
[[nodiscard]] bool AcceptsProblemForm(const boost::beast::http::fields& headers);

// Rewrites an error answer that recorded a kind as its problem object: Content-Type
// "application/problem+json", the body the compact JSON object and one line feed. Leaves every
// other answer, and every header field but Content-Type, as it stands.
void ToProblemForm(ResponseWriter& w);

// ToProblemForm when `headers` (the request's) ask for it.
void FinishAnswer(ResponseWriter& w, const boost::beast::http::fields& headers);
// ToProblemForm when `problemForm`.
void FinishAnswer(ResponseWriter& w, bool problemForm);

}  // namespace ornika
