#include "http/problem.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api/data_answers.hpp"
#include "common/error.hpp"
#include "http/http_types.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

HeaderFields Accepting(std::initializer_list<const char*> values) {
  HeaderFields headers;
  for (const char* v : values) headers.Add("Accept", v);
  return headers;
}

TEST(ProblemTest, PlainTextErrorsKeepTheirBytesAndRecordTheirKind) {
  struct Case {
    int status;
    const char* message;
    const char* code;
  };
  const Case cases[] = {
      {400, "Bad Request", "bad-request"},
      {401, "Unauthorized", "unauthorized"},
      {404, "TSE not found", "tse-not-found"},
      {404, "TSE is not locked", "session-ended"},
      {404, "Session token not valid", "session-token-invalid"},
      {404, "", "unknown-action"},
      {404, "404 page not found", "not-found"},
      {405, "Method Not Allowed", "method-not-allowed"},
      {413, "Request Entity Too Large", "too-large"},
      {431, "Request Header Fields Too Large", "too-large"},
      {501, "Not Implemented", "bad-request"},
      {429, "Too Many Requests", "too-many-failures"},
      {500, "", "internal-error"},
      {503, "Service Unavailable", "overloaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.message);
    ResponseWriter w;
    HTTPError(w, c.message, c.status);
    EXPECT_EQ(w.Body(), std::string(c.message) + "\n");
    EXPECT_EQ(ProblemCode(w.Problem().kind), c.code);
    // Without the header the answer stays as it was.
    FinishAnswer(w, HeaderFields());
    EXPECT_EQ(w.Body(), std::string(c.message) + "\n");
    EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
    FinishAnswer(w, Accepting({"application/problem+json"}));
    EXPECT_EQ(w.Headers().Get("Content-Type"), "application/problem+json");
    EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(w.Body().find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << w.Body();
    EXPECT_EQ(w.Status(), c.status);
  }
}

TEST(ProblemTest, TheProblemObjectIsCompactJSONWithTypeTitleStatusAndCode) {
  ResponseWriter w;
  w.Header().Set("Retry-After", "60");
  HTTPError(w, "TSE is not locked", 404);
  ToProblemForm(w);
  EXPECT_EQ(w.Body(),
            "{\"type\":\"urn:ornika:problem:session-ended\",\"title\":\"The session of this token has ended\","
            "\"status\":404,\"code\":\"session-ended\",\"detail\":\"TSE is not locked\"}\n");
  EXPECT_EQ(w.Headers().Get("Retry-After"), "60");
}

TEST(ProblemTest, TSEErrorsCarryTheTSECodeAndRefusedDataItsOwnCode) {
  struct Case {
    Error error;
    const char* plain;
    const char* problem;
  };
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
    ToProblemForm(w);
    EXPECT_EQ(w.Body(), c.problem);
  }
}

TEST(ProblemTest, SuccessAnswersAreLeftAlone) {
  ResponseWriter w;
  w.Header().Set("Content-Type", "application/json");
  w.Write("{\"data\":1}\n");
  FinishAnswer(w, Accepting({"application/problem+json"}));
  EXPECT_EQ(w.Body(), "{\"data\":1}\n");
  EXPECT_EQ(w.Headers().Get("Content-Type"), "application/json");
}

TEST(ProblemTest, AcceptFieldsThatAskForTheProblemForm) {
  struct Case {
    std::initializer_list<const char*> values;
    bool accepted;
  };
  const Case cases[] = {
      {{"application/problem+json"}, true},
      {{"Application/Problem+JSON"}, true},
      {{"application/json, application/problem+json;q=0.9"}, true},
      {{"text/plain", "application/problem+json"}, true},
      {{" application/problem+json ; charset=utf-8"}, true},
      {{"application/problem+json;q=0.001"}, true},
      {{}, false},
      {{"*/*"}, false},
      {{"application/json"}, false},
      {{"application/problem+json;q=0"}, false},
      {{"application/problem+json; q=0.000"}, false},
      {{"application/problem+jsonx"}, false},
      {{"application/problem"}, false},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const char* v : c.values) trace += std::string("[") + v + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(AcceptsProblemForm(Accepting(c.values)), c.accepted);
  }
}

}  // namespace
}  // namespace ornika
