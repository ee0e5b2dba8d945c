/*
 * Sends requests through TokenChecked with a recording handler, to show which ones get past the
 * session check and what the refused ones answer and log. Record copies what it is given into the
 * file-wide seen, which is cleared before each call and compared after it. Setup reserves the
 * device under token 1, so the cases can write good and bad tokens as literals. The last test
 * calls Session::Refuse directly, for a session that ended once the check had passed.
 */
#include "api/session_check.hpp"

#include <gtest/gtest.h>

#include "api/handlers_fixture.hpp"
#include "devices/tse_device.hpp"

namespace ornika::test {
namespace {

// What the session handler behind the check was given; reset by each case.
struct Seen {
  bool ran = false;
  std::shared_ptr<TSEDevice> device;
  std::int32_t token = 0;
  std::string tokenText;
};
// A global, because Record is passed as a template argument and cannot carry captured state.
Seen seen;

void Record(const Session& session, ResponseWriter& w, const Request&) {
  seen = {true, session.device, session.token, session.tokenText};
  w.Write("ran\n");
}

class SessionCheckTest : public HandlersTest {
 protected:
  void SetUp() override {
    HandlersTest::SetUp();
    // The case tables and the expected log texts are written for token 1, so any other value stops
    // the test here.
    ASSERT_EQ(Device()->Reserve(LockingTimeout), 1);
    out_->Clear();
  }
};

TEST_F(SessionCheckTest, OnlyTheSessionsOwnTokenReachesTheHandler) {
  struct Case {
    std::string name;
    std::string serial;
    std::string token;
    bool releaseFirst;
    Answer answered;  // TokenRefusal::Answered
    // Quiet turns a refused token into a 200 with an empty body but still logs it; a TSE that is
    // not connected stays a 404 either way.
    Answer quiet;     // TokenRefusal::Quiet
    std::string logged;
  };
  const Answer ran{200, kJson, "ran\n"};
  const std::vector<Case> cases = {
      {"the session's token", kSerial, "1", false, ran, ran, ""},
      {"the same number written otherwise, serial in capitals", "0A1B2C3D", "+01", false, ran, ran, ""},
      {"another token",
       kSerial,
       "7",
       false,
       {404, kPlainText, "Session token not valid\n"},
       {200, kJson, ""},
       "Tried to access TSE \"0a1b2c3d\" with invalid session token \"7\". Valid token is: \"1\""},
      {"the ended session's token",
       kSerial,
       "1",
       true,
       {404, kPlainText, "TSE is not locked\n"},
       {200, kJson, ""},
       "The provided token: 1, is no longer valid. The TSE is not locked"},
      {"a TSE that is not connected",
       "feedbeef",
       "1",
       false,
       {404, kPlainText, "TSE not found\n"},
       {404, kPlainText, "TSE not found\n"},
       "TSE not found, requested serialNumber: feedbeef"},
  };
  for (const auto& c : cases) {
    // The TSE is not reserved again, so later cases run with it free. A new case that needs the
    // session must stand before this one.
    if (c.releaseFirst) Device()->Release();
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(c.name + (quiet ? ", quiet" : ", answered"));
      seen = {};
      out_->Clear();
      const EndpointFunction handler = quiet ? &TokenChecked<Record, TokenRefusal::Quiet> : &TokenChecked<Record>;
      ExpectAnswer(Call(handler, SessionParams(c.serial, c.token)), quiet ? c.quiet : c.answered);
      EXPECT_EQ(Logged("ERROR"), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
      // An empty expected log text also marks the cases in which the handler must run.
      EXPECT_EQ(seen.ran, c.logged.empty());
      if (seen.ran) {
        EXPECT_EQ(seen.device, Device());
        EXPECT_EQ(seen.token, 1);
        EXPECT_EQ(seen.tokenText, c.token) << "log lines show the token as sent";
      }
    }
  }
}

TEST_F(SessionCheckTest, ASessionThatEndedAfterTheCheckIsRefusedAsTheCheckWould) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "answered");
    const Session session{Device(), 1, "1", quiet ? TokenRefusal::Quiet : TokenRefusal::Answered};
    for (const auto& [mismatch, text] :
         {std::pair{SessionMismatch{SessionMismatch::Kind::InvalidToken, 2}, "Session token not valid"},
          std::pair{SessionMismatch{SessionMismatch::Kind::NotLocked, 1}, "TSE is not locked"}}) {
      out_->Clear();
      ResponseWriter w;
      session.Refuse(mismatch, w);
      EXPECT_EQ(Logged("ERROR").size(), 1U);
      if (quiet) {
        // A quiet refusal is logged, yet leaves the response unstarted.
        EXPECT_FALSE(w.HeaderWritten());
      } else {
        EXPECT_EQ(w.Status(), 404);
        EXPECT_EQ(w.Body(), std::string(text) + "\n");
      }
    }
  }
}

}  // namespace
}  // namespace ornika::test
