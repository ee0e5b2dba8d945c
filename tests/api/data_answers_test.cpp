/*
 * Checks how the result of a TSE operation turns into an HTTP answer: bytes go out as base64 in a
 * JSON object, a failure as status 500 with the TSE's code. The tests set the content type to JSON
 * beforehand, which shows whether an answer keeps or replaces it. An error without a TSE code has
 * no such answer and must throw.
 */
#include "api/data_answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/panic.hpp"
#include "support/memory_log_output.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

// Answers that log (a failure without a TSE code) write into memory.
class DataAnswersTest : public ::testing::Test {
 protected:
  std::shared_ptr<test::MemoryLogOutput> out_ = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger logger_{test::NewMemoryLogger(Level::Info, out_)};
};

TEST_F(DataAnswersTest, TSEErrorAnswerGoesOutAsPlainText) {
  struct Case {
    std::int32_t code;
    std::string body;
  };
  // The smallest 32-bit value is written as a subtraction because 2147483648 alone does not fit an
  // int.
  for (const auto& c : std::vector<Case>{{3, "{\"error\":3}\n"},
                                         {1, "{\"error\":1}\n"},
                                         {-2, "{\"error\":-2}\n"},
                                         {-2147483647 - 1, "{\"error\":-2147483648}\n"}}) {
    SCOPED_TRACE(c.code);
    ResponseWriter w;
    w.Header().Set("Content-Type", "application/json");
    returnWormErrorHandler(NewWormError("Worm info read failed", c.code), w);
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(w.Body(), c.body);
    EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(DataAnswersTest, ErrorWithoutACodeIsAnUnexpectedFailureNotASilentSuccess) {
  for (const Error& err : {NewError("something else"), NewInvalidTokenError(), NewTSEIsNotLockedError()}) {
    ResponseWriter w;
    EXPECT_THROW(returnWormErrorHandler(err, w), Panic);
    // Nothing has been written when the exception leaves, so whoever catches it can still choose
    // the status.
    EXPECT_FALSE(w.HeaderWritten());
  }
}

TEST_F(DataAnswersTest, RawResponseAnswersDataOrTheTSEError) {
  struct Case {
    Result<Bytes> result;
    int status;
    std::string contentType;
    std::string body;
  };
  // Empty data is a success with an empty string, not an error. FB FF gives the six-bit values 62,
  // 63 and 60, the last filled up with two zero bits, hence "+/8=".
  const std::vector<Case> cases = {
      {Bytes{'f', 'o', 'o'}, 200, "application/json", "{\"data\":\"Zm9v\"}\n"},
      {Bytes{}, 200, "application/json", "{\"data\":\"\"}\n"},
      {Bytes{0xFB, 0xFF}, 200, "application/json", "{\"data\":\"+/8=\"}\n"},
      {std::unexpected(NewWormError("Send command with length failed", 7)), 500, "text/plain; charset=utf-8",
       "{\"error\":7}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ResponseWriter w;
    w.Header().Set("Content-Type", "application/json");  // as the authentication wrapper leaves it
    rawResponse(c.result, w);
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Headers().Get("Content-Type"), c.contentType);
    EXPECT_EQ(w.Body(), c.body);
  }
}

}  // namespace
}  // namespace ornika
