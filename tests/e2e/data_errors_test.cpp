// Request data that the service refuses is answered without asking the TSE: the simulator's
// call journal shows no call for any of these requests.
#include <gtest/gtest.h>

#include "e2e/service_fixture.hpp"

namespace ornika::test {
namespace {

constexpr const char* kSerial = "da7a0001";
const std::string kInvalid = "{\"error\":1}\n";
// The answer of an unexpected failure: status 500 and an empty plain-text error body.
const std::string kUnexpected = "\n";

class DataErrorsTest : public ServiceTest {};

TEST_F(DataErrorsTest, EveryBodyAndParameterErrorIsAnsweredWithoutAskingTheTSE) {
  SimulatedTSE& tse = PlugTSE("tse1", WithSerial(kSerial));
  tse.StartJournal();
  StartService();
  ASSERT_EQ(Lock(kSerial), 1);
  const std::string session = std::string(kAPI) + "/tse/" + kSerial + "/1";
  const auto journalBefore = tse.Journal();

  struct Case {
    const char* name;
    const char* method;
    std::string target;  // after the session's path
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"command body not JSON", "POST", "/sendCommand", "not json", kInvalid},
      {"command body with trailing text", "POST", "/sendCommand", R"({"data":"AQ=="} x)", kInvalid},
      {"command body an array", "POST", "/sendCommand", "[1]", kInvalid},
      {"command data not a string", "POST", "/sendCommand", R"({"data":5})", kInvalid},
      {"command body empty", "POST", "/sendCommand", "", kInvalid},
      {"command base64 without padding", "POST", "/sendCommand", R"({"data":"AQ"})", kInvalid},
      {"command base64 with a foreign character", "POST", "/sendCommand", R"({"data":"A*=="})", kInvalid},
      {"command longer than 65535 bytes", "POST", "/sendCommand", DataBody(std::string(65536, 'c')), kInvalid},
      {"command empty", "POST", "/sendCommand", R"({"data":""})", kUnexpected},
      {"command member missing", "POST", "/sendCommand", "{}", kUnexpected},
      {"command member null", "POST", "/sendCommand", R"({"data":null})", kUnexpected},
      {"command body null", "POST", "/sendCommand", "null", kUnexpected},
      {"write without offset", "POST", "/writeWormStore", DataBody("x"), kInvalid},
      {"write with an empty offset", "POST", "/writeWormStore?offset=", DataBody("x"), kInvalid},
      {"write with a non-numeric offset", "POST", "/writeWormStore?offset=abc", DataBody("x"), kInvalid},
      {"write with an offset beyond 32 bits", "POST", "/writeWormStore?offset=2147483648", DataBody("x"), kInvalid},
      {"write body not JSON", "POST", "/writeWormStore?offset=0", "{", kInvalid},
      {"write base64 invalid", "POST", "/writeWormStore?offset=0", R"({"data":"!!!!"})", kInvalid},
      {"write data empty", "POST", "/writeWormStore?offset=0", R"({"data":""})", kUnexpected},
      {"read without numblocks", "GET", "/readWormStore?offset=0", "", kInvalid},
      {"read without offset", "GET", "/readWormStore?numblocks=1", "", kInvalid},
      {"read with numblocks not a number", "GET", "/readWormStore?offset=0&numblocks=abc", "", kInvalid},
      {"read with the count spelled numBlocks", "GET", "/readWormStore?offset=0&numBlocks=1", "", kInvalid},
      {"read with numblocks above 32768", "GET", "/readWormStore?offset=0&numblocks=32769", "", kInvalid},
      {"read with numblocks 0", "GET", "/readWormStore?offset=0&numblocks=0", "", kUnexpected},
      {"read with numblocks negative", "GET", "/readWormStore?offset=0&numblocks=-1", "", kUnexpected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = Client().Request(c.method, session + c.target, c.body);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, c.answer);
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(tse.Journal(), journalBefore);

  // A body that is not JSON is logged twice: by the decoder and by the command handler.
  const std::size_t mark = ExpectLogLine("Decode post data, error: ", kLogWait);
  ExpectLogLine("Send command error, error: Unmarshal post data failed (error: 1)", kLogWait, mark);

  // The session survived all of it; the key in other letter case and line breaks inside the
  // base64 text are accepted, and those requests do reach the TSE.
  EXPECT_EQ(DecodeDataAnswer(Client().Post(session + "/sendCommand", R"({"DATA":"AQID\r\nBA=="})")),
            std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(tse.Journal().back(), "sendCommandWithLength 4");
}

}  // namespace
}  // namespace ornika::test
