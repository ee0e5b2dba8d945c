/*
 * Checks how API errors become HTTP answers, in plain text and as a JSON problem object.
 * AnswerError writes the plain form and notes the kind of problem in the ResponseWriter;
 * FinishAnswer or ToProblemForm then turns that same answer into the JSON form. The second step
 * depends on what the first left in the writer, so the tests keep this order. They fix the bytes
 * of the answers, the order of the header fields and the choice of answer by error kind.
 */
#include "api/error_answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/data_answers.hpp"
#include "common/error.hpp"
#include "http/http_types.hpp"
#include "http/problem.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

HeaderFields Accepting(std::initializer_list<const char*> values) {
  HeaderFields headers;
  // Add and not Set, so that several values become several Accept fields instead of replacing one
  // another.
  for (const char* v : values) headers.Add("Accept", v);
  return headers;
}

TEST(ErrorAnswersTest, PlainTextErrorsKeepTheirBytesAndRecordTheirKind) {
  struct Case {
    APIError error;
    int status;
    const char* message;
    const char* code;
  };
  // Status and text do not identify an error: SpentToken and InvalidToken both answer 404 "Session
  // token not valid", and only the code tells them apart. TSENotLocked and SpentToken have
  // different texts but share the code session-ended.
  const Case cases[] = {
      {APIError::Unauthorized, 401, "Unauthorized", "unauthorized"},
      {APIError::TSENotFound, 404, "TSE not found", "tse-not-found"},
      {APIError::TSENotLocked, 404, "TSE is not locked", "session-ended"},
      {APIError::SpentToken, 404, "Session token not valid", "session-ended"},
      {APIError::InvalidToken, 404, "Session token not valid", "session-token-invalid"},
      {APIError::UnknownAction, 404, "", "unknown-action"},
      {APIError::TSEBusy, 409, "TSE is busy", "tse-busy"},
      {APIError::TooManyFailures, 429, "Too Many Requests", "too-many-failures"},
      {APIError::RefusedInput, 500, "", "bad-request-data"},
      {APIError::InternalError, 500, "", "internal-error"},
      {APIError::Overloaded, 503, "Service Unavailable", "overloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.message);
    ResponseWriter w;
    AnswerError(w, c.error);
    // An error with an empty message still sends the line break.
    EXPECT_EQ(w.Body(), std::string(c.message) + "\n");
    EXPECT_EQ(ProblemCode(w.Problem().kind), c.code);
    // Without the header the answer stays as it was.
    FinishAnswer(w, HeaderFields());
    EXPECT_EQ(w.Body(), std::string(c.message) + "\n");
    EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
    // The second call on the same writer works only if the first one, without an Accept field,
    // left the recorded kind in place.
    FinishAnswer(w, Accepting({"application/problem+json"}));
    EXPECT_EQ(w.Headers().Get("Content-Type"), "application/problem+json");
    EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(w.Body().find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << w.Body();
    EXPECT_EQ(w.Status(), c.status);
  }
}

// The fields an answer carries come before the plain-text writer's own, in the order the
// answers have always had on the wire.
TEST(ErrorAnswersTest, ChallengeAndRetryAfterComeBeforeTheWritersFields) {
  struct Case {
    APIError error;
    const char* field;
    const char* value;
  };
  const Case cases[] = {
      {APIError::Unauthorized, "WWW-Authenticate", "Basic realm=Restricted"},
      {APIError::Overloaded, "Retry-After", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    ResponseWriter w;
    // Content-Type is set first here but expected after the answer's own field. The plain-text
    // writer must therefore put it at the end again and not just change its value in place.
    w.Header().Set("Content-Type", "application/json");
    AnswerError(w, c.error);
    std::vector<std::string> names;
    for (const auto& field : w.Headers()) names.emplace_back(field.name_string());
    const std::vector<std::string> expected = {c.field, "Content-Type", "X-Content-Type-Options"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(w.Headers().Get(c.field), c.value);
  }
}

// An operation's error is answered by its kind: a text that reads like another kind's changes
// nothing.
TEST(ErrorAnswersTest, ErrorsAreAnsweredByTheirKindNotTheirText) {
  struct Case {
    Error error;
    int status;
    const char* body;
    const char* code;
  };
  // The last two errors carry the texts of known kinds, yet they get the empty 500 answer of an
  // internal error. Refused request data answers {"error":1}, with a code of its own to tell it
  // from a failure of the TSE.
  const Case cases[] = {
      {NewTSENotFoundError(), 404, "TSE not found\n", "tse-not-found"},
      {NewTSEIsNotLockedError(), 404, "TSE is not locked\n", "session-ended"},
      {NewInvalidTokenError(), 404, "Session token not valid\n", "session-token-invalid"},
      {NewRequestDataError("wait invalid"), 500, "{\"error\":1}\n", "bad-request-data"},
      {NewWormError("Send command failed", -7), 500, "{\"error\":-7}\n", "tse-error"},
      {NewError("TSE not found"), 500, "\n", "internal-error"},
      {Error(ErrorKind::IO, "TSE is not locked"), 500, "\n", "internal-error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.Text());
    ResponseWriter w;
    AnswerError(w, c.error);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Body(), c.body);
    EXPECT_EQ(ProblemCode(w.Problem().kind), c.code);
  }
}

TEST(ErrorAnswersTest, TheProblemObjectIsCompactJSONWithTypeTitleStatusAndCode) {
  ResponseWriter w;
  // Set before the error is answered, to show that a field already present survives both steps.
  w.Header().Set("Retry-After", "60");
  AnswerError(w, APIError::TSENotLocked);
  // The title belongs to the kind of problem, while the plain text of the answer, without its line
  // break, moves into "detail".
  ToProblemForm(w);
  EXPECT_EQ(w.Body(),
            "{\"type\":\"urn:ornika:problem:session-ended\",\"title\":\"The session of this token has ended\","
            "\"status\":404,\"code\":\"session-ended\",\"detail\":\"TSE is not locked\"}\n");
  EXPECT_EQ(w.Headers().Get("Retry-After"), "60");
}

TEST(ErrorAnswersTest, TSEErrorsCarryTheTSECodeAndRefusedDataItsOwnCode) {
  struct Case {
    Error error;
    const char* plain;
    const char* problem;
  };
  // The first and the last case have the same plain body, {"error":1}. The problem form separates
  // them: "tseCode" appears only where the TSE itself reported a code, and it keeps its sign, as
  // with -2.
  const Case cases[] = {
      {NewWormError("Worm info read failed", 1), "{\"error\":1}\n",
       "{\"type\":\"urn:ornika:problem:tse-error\",\"title\":\"The TSE failed\",\"status\":500,\"code\":\"tse-error\","
       "\"tseCode\":1}\n"},
      {NewWormError("Send command with length failed", -2), "{\"error\":-2}\n",
       "{\"type\":\"urn:ornika:problem:tse-error\",\"title\":\"The TSE failed\",\"status\":500,\"code\":\"tse-error\","
       "\"tseCode\":-2}\n"},
      {NewRequestDataError("Offset or data invalid"), "{\"error\":1}\n",
       "{\"type\":\"urn:ornika:problem:bad-request-data\",\"title\":\"The request data was refused before the TSE "
       "was asked\",\"status\":500,\"code\":\"bad-request-data\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.Text());
    ResponseWriter w;
    returnWormErrorHandler(c.error, w);
    EXPECT_EQ(w.Body(), c.plain);
    // This call gets no request headers, so it converts whatever the client accepts; that choice
    // is left to FinishAnswer.
    ToProblemForm(w);
    EXPECT_EQ(w.Body(), c.problem);
  }
}

}  // namespace
}  // namespace ornika
