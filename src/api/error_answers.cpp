/*
 * Maps each APIError to one row of a constant table and writes the answer that row describes. An
 * operation's Error is first reduced to an APIError by its kind and then takes the same path: find
 * the row, set its extra header field, fill in the problem record, and hand body, status and
 * record to HTTPError. The table is indexed by the enum's value, so enum and rows must change
 * together.
 */
#include "api/error_answers.hpp"

#include <array>
#include <string>
#include <string_view>

#include "http/limits.hpp"
#include "http/problem.hpp"

namespace ornika {
namespace {

// The API's own kinds of problem; the transport's (failed, overloaded) are shared.
constexpr ProblemKind kUnauthorized{"unauthorized", "Missing or wrong credentials"};
constexpr ProblemKind kTooManyFailures{"too-many-failures", "Too many failed authentications from this address"};
constexpr ProblemKind kTSENotFound{"tse-not-found", "No connected TSE has this serial number"};
// Shared by the TSENotLocked and SpentToken rows: their plain texts differ, but their problem kind
// is the same.
constexpr ProblemKind kSessionEnded{"session-ended", "The session of this token has ended"};
constexpr ProblemKind kSessionTokenInvalid{"session-token-invalid", "The token names no session of this TSE"};
constexpr ProblemKind kUnknownAction{"unknown-action", "Unknown action"};
constexpr ProblemKind kTSEBusy{"tse-busy", "Another session held the TSE for the whole wait"};
constexpr ProblemKind kBadRequestData{"bad-request-data", "The request data was refused before the TSE was asked"};
constexpr ProblemKind kTSEError{"tse-error", "The TSE failed"};

// The header field an answer carries beside the plain-text writer's own.
enum class Field : std::uint8_t { None, Challenge, RetryAfter };

struct ErrorAnswer {
  APIError error;
  int status;
  std::string_view text;  // the body before its line break; unused where the body is the code's
  const ProblemKind* problem;
  Field field;
  bool codeBody;  // the body is {"error":code}
};

// clang-format off
constexpr std::array<ErrorAnswer, 13> kErrorAnswers{{
    // error                      status          text                        problem                   field              code body
    {APIError::Unauthorized,     401,            "Unauthorized",             &kUnauthorized,           Field::Challenge,  false},
    {APIError::TooManyFailures,  429,            "Too Many Requests",        &kTooManyFailures,        Field::None,       false},
    {APIError::TSENotFound,      404,            "TSE not found",            &kTSENotFound,            Field::None,       false},
    {APIError::TSENotLocked,     404,            "TSE is not locked",        &kSessionEnded,           Field::None,       false},
    {APIError::SpentToken,       404,            "Session token not valid",  &kSessionEnded,           Field::None,       false},
    {APIError::InvalidToken,     404,            "Session token not valid",  &kSessionTokenInvalid,    Field::None,       false},
    {APIError::UnknownAction,    404,            "",                         &kUnknownAction,          Field::None,       false},
    {APIError::TSEBusy,          kTSEBusyStatus, kTSEBusyText,               &kTSEBusy,                Field::None,       false},
    {APIError::Overloaded,       503,            "Service Unavailable",      &kOverloadedProblem,      Field::RetryAfter, false},
    {APIError::RefusedInput,     500,            "",                         &kBadRequestData,         Field::None,       false},
    {APIError::RequestData,      500,            "",                         &kBadRequestData,         Field::None,       true},
    {APIError::TSEError,         500,            "",                         &kTSEError,               Field::None,       true},
    {APIError::InternalError,    500,            "",                         &kInternalErrorProblem,   Field::None,       false},
}};
// clang-format on

// Every kind has its row, in the order of the kinds, so that a kind is its row's index.
constexpr bool RowsInOrder() {
  // A row out of place would answer with another kind's status and text. Swapping the rows of
  // TSENotFound (2) and TSENotLocked (3), for example, fails here at i = 2.
  for (std::size_t i = 0; i < kErrorAnswers.size(); ++i) {
    if (static_cast<std::size_t>(kErrorAnswers[i].error) != i) return false;
  }
  // InternalError has to stay the last kind: its value 12 plus one must equal the 13 rows. A kind
  // added after it would not be noticed here and would index past the table.
  return kErrorAnswers.size() == static_cast<std::size_t>(APIError::InternalError) + 1;
}
static_assert(RowsInOrder(), "one row per API error, in the order of APIError");

const ErrorAnswer& AnswerOf(APIError error) { return kErrorAnswers[static_cast<std::size_t>(error)]; }

}  // namespace

void AnswerError(ResponseWriter& w, APIError error, std::optional<std::int32_t> code) {
  const ErrorAnswer& answer = AnswerOf(error);
  // The field goes first, as the writer's own fields follow whatever the answer holds.
  if (answer.field == Field::Challenge) w.Header().Set("WWW-Authenticate", "Basic realm=Restricted");
  if (answer.field == Field::RetryAfter) w.Header().Set("Retry-After", std::to_string(kRetryAfterSeconds));
  ProblemRecord problem{.kind = answer.problem, .memberName = {}, .memberValue = {}};
  // Only a TSE's own failure gets its code as a member of the problem record; a RequestData code
  // goes into the plain-text body alone.
  if (error == APIError::TSEError && code) {
    problem.memberName = "tseCode";
    problem.memberValue = *code;
  }
  if (answer.codeBody) {
    // Code 1 gives {"error":1}; a missing code gives {"error":0}, so the body stays valid JSON.
    HTTPError(w, "{\"error\":" + std::to_string(code.value_or(0)) + "}", answer.status, problem);
    return;
  }
  HTTPError(w, answer.text, answer.status, problem);
}

// Yields only kinds that an Error can express. Others, such as SpentToken, TSEBusy or Overloaded,
// have to be passed to AnswerError directly.
APIError APIErrorOf(const Error& err) {
  switch (err.Kind()) {
    case ErrorKind::TSENotFound:
      return APIError::TSENotFound;
    case ErrorKind::TSENotLocked:
      return APIError::TSENotLocked;
    case ErrorKind::InvalidToken:
      return APIError::InvalidToken;
    case ErrorKind::RequestData:
      return APIError::RequestData;
    case ErrorKind::TSELibrary:
      return APIError::TSEError;
    case ErrorKind::Other:
    case ErrorKind::IO:
      break;
  }
  // Standing after the switch instead of in a default label, this also covers an ErrorKind without
  // a case, while compilers that warn about unhandled enum values can still point it out.
  return APIError::InternalError;
}

// The code is handed on whatever the kind; rows without a code body ignore it.
void AnswerError(ResponseWriter& w, const Error& err) { AnswerError(w, APIErrorOf(err), err.LibraryCode()); }

}  // namespace ornika
