/*
 * Sends requests to the data endpoint handlers inside a session that the fixture has locked as
 * token 1, against a fake TSE. Most tests give a table of cases to one shared runner, which
 * compares the answer, the number of calls that reached the TSE and the error lines, so that a
 * refusal by the handler can be told from one by the TSE. The last two tests loop over the four
 * operations themselves, since they change the failure code or the session between requests. The
 * cases of one test share the session and the fake, so what one case leaves behind is there for
 * the next.
 */
#include "api/data_handlers.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "api/base64.hpp"
#include "api/handlers_fixture.hpp"
#include "worm/error.hpp"
#include "worm/limits.hpp"

namespace ornika::test {
namespace {

// Serves as a request body as well as the core of an answer; answers add a newline. Base64 has no
// character that JSON must escape, so joining strings is enough: "foo" gives {"data":"Zm9v"}.
std::string DataBody(const Bytes& bytes) { return "{\"data\":\"" + Base64Encode(bytes) + "\"}"; }
std::string DataAnswer(const Bytes& bytes) { return DataBody(bytes) + "\n"; }
Bytes B(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Used for refusals by the handler and also where the fake itself fails with code 1. The two look
// alike to the client, so the cases tell them apart by `tseCalls`.
const Answer kError1{500, kPlainText, "{\"error\":1}\n"};
// Client input that the TSE library cannot take (an empty command or data, fewer than one
// block) is refused at once: status 500 with an empty plain-text body and an error line.
const Answer kRefused{500, kPlainText, "\n"};

// One request within a locked session and what must come of it. A refusal that counts as an
// unexpected failure (`panic` set) ends the handler with that panic, before any answer is written:
// the server's recovery handler answers 500 with an empty body.
struct DataCase {
  std::string name;
  std::string query;
  std::string body;
  // Not compared when `panic` is set.
  Answer answer;
  int tseCalls = 0;                 // calls that reached the TSE
  // Compared whole and in order; an empty list demands that no error line was written.
  std::vector<std::string> errors;  // error-level log lines
  std::optional<std::string> panic;
};

class DataHandlersTest : public HandlersTest {
 protected:
  // The base must plug the TSE in before Device() can find it. The assertion pins the token to 1,
  // which the requests below pass as a literal.
  void SetUp() override {
    HandlersTest::SetUp();
    ASSERT_EQ(Device()->Reserve(LockingTimeout), 1);
    out_->Clear();
  }

  // The fake's call counters run on through the whole test, so each case compares the difference,
  // while the log is simply emptied before it.
  void Run(HandlerFunction handler, const std::vector<DataCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      out_->Clear();
      const int before = DataCalls();
      if (c.panic) {
        // Call() builds its result after the handler returns, so a panic would lose the writer.
        // The request is made by hand here to keep the writer for the header check.
        Request r;
        r.rawQuery = c.query;
        r.body = c.body;
        ResponseWriter w;
        EXPECT_THROW(handler(list_, w, r, SessionParams(kSerial, "1")), Panic);
        EXPECT_FALSE(w.HeaderWritten());
        EXPECT_EQ(Logged("PANIC"), std::vector<std::string>{*c.panic});
      } else {
        ExpectAnswer(Call(handler, SessionParams(kSerial, "1"), c.query, c.body), c.answer);
      }
      EXPECT_EQ(DataCalls() - before, c.tseCalls);
      EXPECT_EQ(Logged("ERROR"), c.errors);
      // The session is left as it was, whatever the answer.
      EXPECT_TRUE(Device()->IsTSELocked());
      EXPECT_EQ(Device()->LockToken(), 1);
    }
  }
};

// A body that cannot be decoded logs two lines: first the detail, then this one if the JSON was at
// fault or the next one if the base64 was.
const std::string kUnmarshalLine = "Send command error, error: Unmarshal post data failed (error: 1)";
const std::string kBase64Line = "Send command error, error: Decode base64 post data failed (error: 1)";

TEST_F(DataHandlersTest, SendCommand) {
  const Bytes longest(kMaxCommandLength, 0x5A);
  const Bytes tooLong(kMaxCommandLength + 1, 0x5A);
  // Positions in the error texts count from 0: the "!" in "Zm9v!" is input byte 4. The last three
  // cases reach the same refusal by different ways, as a missing member and a null body both count
  // as an empty command. The two lengths lie on either side of the limit, 65535 bytes passing and
  // 65536 not.
  Run(SendCommandHandler,
      {
          {"echoed by the TSE", "", R"({"data":"Zm9v"})", {200, kJson, DataAnswer(B("foo"))}, 1, {}, {}},
          {"key in capitals", "", R"({"DATA":"Zm9v"})", {200, kJson, DataAnswer(B("foo"))}, 1, {}, {}},
          {"longest command", "", DataBody(longest), {200, kJson, DataAnswer(longest)}, 1, {}, {}},
          {"not JSON",
           "",
           "nonsense",
           kError1,
           0,
           {"Decode post data, error: syntax error at offset 1: unexpected \"o\" in a literal", kUnmarshalLine},
           {}},
          {"data not a string",
           "",
           R"({"data":12})",
           kError1,
           0,
           {"Decode post data, error: the \"data\" member holds a number, not a string", kUnmarshalLine},
           {}},
          {"unpadded base64",
           "",
           R"({"data":"Zm8"})",
           kError1,
           0,
           {"Decode post data, error: base64 data ends inside a group of four characters at input byte 3", kBase64Line},
           {}},
          {"not base64",
           "",
           R"({"data":"Zm9v!"})",
           kError1,
           0,
           {"Decode post data, error: illegal base64 character 0x21 at input byte 4", kBase64Line},
           {}},
          {"command too long",
           "",
           DataBody(tooLong),
           kError1,
           0,
           {"Send command error, error: Command longer than 65535 bytes (error: 1)"},
           {}},
          {"empty command", "", R"({"data":""})", kRefused, 0, {"Send command error, the command is empty"}, {}},
          {"no data member", "", R"({})", kRefused, 0, {"Send command error, the command is empty"}, {}},
          {"null body", "", "null", kRefused, 0, {"Send command error, the command is empty"}, {}},
      });
}

TEST_F(DataHandlersTest, ReadInfo) {
  FakeTSEIdentity identity = test::Serial(kSerial);
  // A zero byte and a byte above 0x7F show that the block is handled as raw bytes and not as text;
  // these three become "AP8Q".
  identity.info = Bytes{0x00, 0xFF, 0x10};
  tse_->SetIdentity(identity);
  Run(ReadInfoHandler, {{"information block", "", "", {200, kJson, DataAnswer(identity.info)}, 1, {}, {}}});
}

TEST_F(DataHandlersTest, LargestBlockCountReachesTheTSE) {
  // The TSE refuses it here, which spares the test 16 MiB of data.
  tse_->Fail(FakeCall::ReadWormStore, 9);
  // 32768 is the largest count the handler lets through. Code 9 and the one counted call prove
  // that the TSE gave the refusal, since the handler's own would carry another answer and no call.
  Run(ReadWormStoreHandler,
      {{"most blocks", "offset=0&numblocks=32768", "", {500, kPlainText, "{\"error\":9}\n"}, 1, {}, {}}});
}

TEST_F(DataHandlersTest, ReadWormStore) {
  const std::string badParameter = "Read worm store error, invalid parameter offset or numblocks";
  // A block has 512 bytes, so two blocks are 1024 zero bytes.
  const std::string twoBlocks = DataAnswer(Bytes(1024, 0));
  // A count above the limit is answered with error 1, but one below 1 with the empty body.
  // 2147483648 does not fit 32 bits and so fails as a parameter, whereas 2147483647 is parsed and
  // then meets the block limit. Of a repeated key the first value counts, so the unusable later
  // ones do no harm.
  Run(ReadWormStoreHandler,
      {
          {"two blocks", "offset=0&numblocks=2", "", {200, kJson, twoBlocks}, 1, {}, {}},
          {"first value wins", "offset=0&numblocks=2&numblocks=x&offset=y", "", {200, kJson, twoBlocks}, 1, {}, {}},
          {"signs and zeros", "offset=%2B0&numblocks=002", "", {200, kJson, twoBlocks}, 1, {}, {}},
          // A negative offset goes to the TSE unchanged; this fake refuses it with code 1.
          {"negative offset", "offset=-512&numblocks=1", "", kError1, 1, {}, {}},
          {"no numblocks", "offset=0", "", kError1, 0, {badParameter}, {}},
          {"no offset", "numblocks=1", "", kError1, 0, {badParameter}, {}},
          {"no query", "", "", kError1, 0, {badParameter}, {}},
          {"numblocks not a number", "offset=0&numblocks=abc", "", kError1, 0, {badParameter}, {}},
          {"numblocks empty", "offset=0&numblocks=", "", kError1, 0, {badParameter}, {}},
          {"offset empty", "offset&numblocks=1", "", kError1, 0, {badParameter}, {}},
          {"key with a capital", "offset=0&numBlocks=1", "", kError1, 0, {badParameter}, {}},
          {"offset beyond 32 bits", "offset=2147483648&numblocks=1", "", kError1, 0, {badParameter}, {}},
          {"too many blocks",
           "offset=0&numblocks=32769",
           "",
           kError1,
           0,
           {"Read worm store error, numblocks 32769 is above the limit of 32768"},
           {}},
          {"largest count",
           "offset=0&numblocks=2147483647",
           "",
           kError1,
           0,
           {"Read worm store error, numblocks 2147483647 is above the limit of 32768"},
           {}},
          {"zero blocks",
           "offset=0&numblocks=0",
           "",
           kRefused,
           0,
           {"Read worm store error, numblocks 0 is below 1"},
           {}},
          {"negative blocks",
           "offset=0&numblocks=-1",
           "",
           kRefused,
           0,
           {"Read worm store error, numblocks -1 is below 1"},
           {}},
      });
}

TEST_F(DataHandlersTest, WriteWormStore) {
  const std::string decodeLine = "Decode post data, error: illegal base64 character 0x21 at input byte 0";
  // The body is decoded before the offset is looked at: with both wrong, the decode error is what
  // gets logged. A bad offset alone writes no error line. Just the first case reaches the TSE.
  Run(WriteWormStoreHandler,
      {
          {"written", "offset=512", R"({"data":"Zm9v"})", {200, kJson, ""}, 1, {}, {}},
          {"no offset", "", R"({"data":"Zm9v"})", kError1, 0, {}, {}},
          {"offset not a number", "offset=1x", R"({"data":"Zm9v"})", kError1, 0, {}, {}},
          {"body not JSON",
           "offset=0",
           "{",
           kError1,
           0,
           {"Decode post data, error: syntax error: the request body ends where a member's key should begin"},
           {}},
          {"data not base64", "offset=0", R"({"data":"!"})", kError1, 0, {decodeLine}, {}},
          {"bad body and no offset", "", R"({"data":"!"})", kError1, 0, {decodeLine}, {}},
          {"empty data", "offset=0", R"({"data":""})", kRefused, 0, {"Write worm store error, the data is empty"}, {}},
          {"no data member",
           "offset=0",
           R"({"other":"Zm9v"})",
           kRefused,
           0,
           {"Write worm store error, the data is empty"},
           {}},
      });
  // Checked after all the cases, so a refused write that got through at offset 0 would show here.
  // The one accepted write leaves 512 zero bytes and then "foo", 515 bytes in total.
  EXPECT_EQ(tse_->Store(), [] {
    Bytes store(512, 0);
    store.insert(store.end(), {'f', 'o', 'o'});
    return store;
  }());
}

TEST_F(DataHandlersTest, TSEErrorsReachTheClientWithTheirCode) {
  struct Case {
    FakeCall call;
    HandlerFunction handler;
    std::string query;
    std::string body;
  };
  // Each request is well formed, so that it gets past the handler's own checks and meets the
  // failure set in the fake.
  const std::vector<Case> operations = {
      {FakeCall::SendCommand, SendCommandHandler, "", R"({"data":"Zm9v"})"},
      {FakeCall::ReadInfo, ReadInfoHandler, "", ""},
      {FakeCall::ReadWormStore, ReadWormStoreHandler, "offset=0&numblocks=1", ""},
      {FakeCall::WriteWormStore, WriteWormStoreHandler, "offset=0", R"({"data":"Zm9v"})"},
  };
  for (const auto& op : operations) {
    // The negative code shows that the sign survives, and 1 that a TSE error may equal the
    // handler's own code.
    for (const std::int32_t code : {7, -2, 1}) {
      SCOPED_TRACE(std::string(FakeCallName(op.call)) + " " + std::to_string(code));
      tse_->Fail(op.call, code);
      ExpectAnswer(Call(op.handler, SessionParams(kSerial, "1"), op.query, op.body),
                   {500, kPlainText, "{\"error\":" + std::to_string(code) + "}\n"});
      tse_->Heal(op.call);
    }
  }
  // Twelve failed calls have not marked the device dead. This must be checked before the
  // input/output error below, which does.
  EXPECT_FALSE(Device()->IsDead());
  // The input/output error also marks the TSE as no longer responding.
  tse_->Fail(FakeCall::ReadInfo, WormErrorIO);
  ExpectAnswer(Call(ReadInfoHandler, SessionParams(kSerial, "1")), {500, kPlainText, "{\"error\":3}\n"});
  EXPECT_TRUE(Device()->IsDead());
}

TEST_F(DataHandlersTest, TokenCheckFailuresAre404AndTheTSEIsNotAsked) {
  struct Operation {
    std::string name;
    HandlerFunction handler;
    std::string query;
    std::string body;
  };
  // Valid queries and bodies, so that a 404 can come from the token check alone.
  const std::vector<Operation> operations = {
      {"sendCommand", SendCommandHandler, "", R"({"data":"Zm9v"})"},
      {"readInfo", ReadInfoHandler, "", ""},
      {"readWormStore", ReadWormStoreHandler, "offset=0&numblocks=1", ""},
      {"writeWormStore", WriteWormStoreHandler, "offset=0", R"({"data":"Zm9v"})"},
  };
  struct Case {
    std::string serial;
    std::string token;
    bool releaseFirst;
    std::string body;
  };
  // The case that releases must stay last: nothing locks the TSE again, and the two wrong-token
  // cases are meant to run against a held session.
  const std::vector<Case> cases = {
      {"feedbeef", "1", false, "TSE not found\n"},
      {kSerial, "2", false, "Session token not valid\n"},
      {kSerial, "x", false, "Session token not valid\n"},
      {kSerial, "1", true, "TSE is not locked\n"},
  };
  for (const auto& c : cases) {
    // Outside the inner loop, so the session is ended once and the four operations then all find
    // it unlocked.
    if (c.releaseFirst) Device()->Release();
    for (const auto& op : operations) {
      SCOPED_TRACE(op.name + " " + c.serial + "/" + c.token);
      out_->Clear();
      const int before = DataCalls();
      ExpectAnswer(Call(op.handler, SessionParams(c.serial, c.token), op.query, op.body), {404, kPlainText, c.body});
      EXPECT_EQ(DataCalls(), before);
      EXPECT_EQ(Logged("ERROR").size(), 1U);  // the token check's own line, nothing more
    }
  }
}

}  // namespace
}  // namespace ornika::test
