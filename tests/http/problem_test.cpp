/*
 * Checks how a plain text error becomes the problem form for requests whose Accept fields ask for
 * it. HTTPError writes the text and records a kind on the writer; FinishAnswer, called after it
 * with the request's fields, either replaces body and content type or leaves both.
 * AcceptsProblemForm is also tested by itself.
 */
#include "http/problem.hpp"

#include <gtest/gtest.h>

#include <string>

#include "http/http_types.hpp"

namespace ornika {
namespace {

// Adds one Accept field per value instead of joining them, so two values stand for a repeated
// header and an empty list for a request without one.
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
  // 501 maps to bad-request, unlike 500, and an empty message still gives a body of one newline.
  const Case cases[] = {
      {400, "Bad Request", "bad-request"},
      {404, "404 page not found", "not-found"},
      {405, "Method Not Allowed", "method-not-allowed"},
      {413, "Request Entity Too Large", "too-large"},
      {431, "Request Header Fields Too Large", "too-large"},
      {501, "Not Implemented", "bad-request"},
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
    // Finishing the same writer again relies on the first call having changed nothing.
    FinishAnswer(w, Accepting({"application/problem+json"}));
    EXPECT_EQ(w.Headers().Get("Content-Type"), "application/problem+json");
    EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_NE(w.Body().find(std::string("\"code\":\"") + c.code + "\""), std::string::npos) << w.Body();
    EXPECT_EQ(w.Status(), c.status);
  }
}

TEST(ProblemTest, SuccessAnswersAreLeftAlone) {
  ResponseWriter w;
  w.Header().Set("Content-Type", "application/json");
  w.Write("{\"data\":1}\n");
  // The request does ask for the problem form, so only the answer being a success keeps it
  // unchanged.
  FinishAnswer(w, Accepting({"application/problem+json"}));
  EXPECT_EQ(w.Body(), "{\"data\":1}\n");
  EXPECT_EQ(w.Headers().Get("Content-Type"), "application/json");
}

TEST(ProblemTest, AcceptFieldsThatAskForTheProblemForm) {
  struct Case {
    std::initializer_list<const char*> values;
    bool accepted;
  };
  // A weight of zero refuses the form, however it is written, while 0.001 accepts it; a wildcard
  // does not count as asking.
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
