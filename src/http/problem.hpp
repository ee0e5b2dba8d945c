// Error answers a program can read: a client that sends "Accept: application/problem+json" gets
// every error answer as an RFC 9457 problem object with a stable `code`, instead of the plain
// text the service answers otherwise. Statuses and header fields stay as they are.
//
// Every error answer goes through the plain-text error writer (HTTPError), which records the
// error's kind in the answer. This layer knows the kinds of its own refusals (malformed, too
// large, no such path, method not allowed, overloaded, failed), which it tells by status; the
// layer above names its own kinds (each a ProblemKind of its making) when it writes an error.
// Where an answer is finished for a request that asked for the problem form, ToProblemForm
// rewrites it.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ornika {

class ResponseWriter;

// A kind of error answer: its stable code ("not-found", ...) and the title of its problem
// object. Kinds are constants with static storage; an answer records a pointer to its kind.
struct ProblemKind {
  std::string_view code;
  std::string_view title;
};

// What an error answer records for its problem form.
struct ProblemRecord {
  const ProblemKind* kind = nullptr;  // none: not an error answer
  // A whole-number member the problem object carries beside the standard ones (such as a
  // device's own error code); none when `memberName` is empty or `memberValue` is unset.
  std::string_view memberName;
  std::optional<std::int64_t> memberValue;
};

// The kinds of this layer's own refusals.
inline constexpr ProblemKind kBadRequestProblem{"bad-request", "The request is malformed"};
inline constexpr ProblemKind kNotFoundProblem{"not-found", "No such path"};
inline constexpr ProblemKind kMethodNotAllowedProblem{"method-not-allowed", "Method not allowed"};
inline constexpr ProblemKind kTooLargeProblem{"too-large", "The request is too large"};
inline constexpr ProblemKind kInternalErrorProblem{"internal-error", "Unexpected failure in the service"};
inline constexpr ProblemKind kOverloadedProblem{"overloaded", "The service is handling as many requests as it takes"};

// The media type of the problem form.
inline constexpr std::string_view kProblemMediaType = "application/problem+json";

// The stable code of a kind; empty for none.
[[nodiscard]] std::string_view ProblemCode(const ProblemKind* kind);

// The kind of one of this layer's refusals by its status: 400 and 501 malformed, 404 no such path,
// 405, 413 and 431 too large, 503 overloaded; any other status from 500 failed, from 400
// malformed; none below 400.
[[nodiscard]] const ProblemKind* TransportProblemKind(int status);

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
