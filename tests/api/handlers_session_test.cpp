/*
 * Tests listing, locking, unlocking, the token check and the dispatch of TSE requests by calling
 * the handlers on a fake TSE. No session is open when a test starts, so its first lock gets token
 * 1 and each later one the next number; the literal tokens below depend on that. Lock requests
 * that have to wait run in a second thread through std::async. Such a test first waits until the
 * request is queued at the device, then unlocks, removes the TSE or drops the client, and reads
 * the answer from the future. A guard frees the device if the test ends early.
 */
#include "api/session_handlers.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "api/handlers_fixture.hpp"

namespace ornika::test {
namespace {

using std::chrono::milliseconds;

// Releases the device on the way out unless the lock request has been answered.
class ReleaseUnlessDone {
 public:
  // Keeps a reference to the future, so it must be declared after it. It is then destroyed first,
  // which matters because the destructor of a future from std::async blocks until its thread has
  // finished: the device has to be released before that.
  ReleaseUnlessDone(std::shared_ptr<TSEDevice> device, std::future<Answer>& request)
      : device_(std::move(device)), request_(request) {}
  // After get() the future is no longer valid and must not be waited on, hence the order of the
  // two checks. In that case, or when the answer is ready, the device is left alone.
  ~ReleaseUnlessDone() {
    if (request_.valid() && request_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) device_->Release();
  }
  ReleaseUnlessDone(const ReleaseUnlessDone&) = delete;
  ReleaseUnlessDone& operator=(const ReleaseUnlessDone&) = delete;

 private:
  // Shared ownership keeps the device usable even after the list has dropped it.
  std::shared_ptr<TSEDevice> device_;
  std::future<Answer>& request_;
};

class SessionHandlersTest : public HandlersTest {
 protected:
  // Waits until `count` lock requests wait for the device; false after a generous deadline.
  bool WaitForWaitingReserves(int count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls, looking the device up anew in each round, so the TSE must stay in the list until this
    // returns. More than `count` waiters also end the wait.
    while (Device()->WaitingReservesForTesting() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

TEST_F(SessionHandlersTest, ListAnswersTheSerialNumbersInRegistryOrder) {
  // Plugging in also empties the log, so the debug line checked below is the handler's own.
  Plug("/media/tse2", "ffee00");
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}), {200, kJson, "[\"0a1b2c3d\",\"ffee00\"]\n"});
  EXPECT_EQ(Logged("DEBUG"), std::vector<std::string>{"List Connected TSEs Handler"});
  // A serial number that is not plain text is escaped as JSON asks.
  Plug("/media/tse3", "a\"b\\c\x01\xc3\xa9");
  // The quote, the backslash and the control byte 0x01 are escaped, while the two UTF-8 bytes of
  // the last character pass through unchanged.
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}),
               {200, kJson, "[\"0a1b2c3d\",\"ffee00\",\"a\\\"b\\\\c\\u0001\xc3\xa9\"]\n"});
}

TEST_F(SessionHandlersTest, ListOfNoTSEsIsAnEmptyArray) {
  list_.RemoveTSE("/media/tse1");
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}), {200, kJson, "[]\n"});
}

// The list's answer is kept between requests: it must follow every TSE that comes or goes, and
// each registry answers its own list.
TEST_F(SessionHandlersTest, ListFollowsEveryChangeAndEveryRegistry) {
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}), {200, kJson, "[\"0a1b2c3d\"]\n"});
  // Asked again with nothing changed in between: the answer must be the same.
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}), {200, kJson, "[\"0a1b2c3d\"]\n"});
  Plug("/media/tse2", "ffee00");
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}), {200, kJson, "[\"0a1b2c3d\",\"ffee00\"]\n"});
  // Removing and adding again moves the TSE to the end of the list, so the two serial numbers
  // change places.
  Replug();
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}), {200, kJson, "[\"ffee00\",\"0a1b2c3d\"]\n"});
  list_.RemoveTSE("/media/tse2");
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}), {200, kJson, "[\"0a1b2c3d\"]\n"});

  // Registries made and freed one after another, as each may take the place of the one before.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TSEDeviceList other(factory_.Factory());
    ResponseWriter w;
    // This registry has no TSE, so anything but an empty array would be the answer of another one.
    ListConnectedTSEsHandler(other, w, Request{}, {});
    EXPECT_EQ(w.Body(), "[]\n");
  }
  // The fixture's own list must still give its own answer after the others were asked.
  ExpectAnswer(Call(ListConnectedTSEsHandler, {}), {200, kJson, "[\"0a1b2c3d\"]\n"});
}

TEST_F(SessionHandlersTest, LockAnswersTheNewTokenAsANumber) {
  // "lock" stands where a session token would otherwise be, with no action after it.
  ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, "lock")), {200, kJson, "{\"data\":1}\n"});
  EXPECT_TRUE(Device()->IsTSELocked());
  ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, "1", "unlock")), {200, kJson, ""});
  // The serial number in capitals names the same TSE.
  ExpectAnswer(Call(TSEHandler, SessionParams("0A1B2C3D", "lock")), {200, kJson, "{\"data\":2}\n"});
  EXPECT_TRUE(Logged("ERROR").empty());
}

TEST_F(SessionHandlersTest, ALockWaitIsParsedStrictlyAndAWaitOfZeroDoesNotWaitForAHeldTSE) {
  struct Case {
    std::string query;
    Answer want;
  };
  const Answer refused{500, kPlainText, "{\"error\":1}\n"};
  const Answer busy{kTSEBusyStatus, kPlainText, "TSE is busy\n"};
  // Accepted are plain digits up to 3600. A sign, a fraction, a blank (%20), an empty value and
  // 3601 are refused with error 1, not rounded or cut to fit. "0000" is still zero and so finds
  // the TSE busy.
  const std::vector<Case> cases = {
      {"wait=0", busy},     {"wait=0000", busy},           {"wait=", refused},     {"wait=-1", refused},
      {"wait=+5", refused}, {"wait=1.5", refused},         {"wait=3601", refused}, {"wait=%205", refused},
      {"wait=x", refused},  {"wait=99999999999", refused},
  };
  // The TSE must be held first; on a free one a wait of zero would succeed, as shown further down.
  ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, "lock")), {200, kJson, "{\"data\":1}\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, "lock"), c.query), c.want);
    // The TSE stays with its holder, and nobody is left waiting.
    EXPECT_EQ(Device()->LockToken(), 1);
    EXPECT_TRUE(Device()->IsTSELocked());
    EXPECT_EQ(Device()->LockWaiters(), 0U);
  }
  // A wait of zero on a free TSE locks it; so does the longest wait.
  ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, "1", "unlock")), {200, kJson, ""});
  // Token 2 follows directly on 1, so none of the ten unsuccessful requests above used up a
  // number.
  ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, "lock"), "wait=0"), {200, kJson, "{\"data\":2}\n"});
  ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, "2", "unlock")), {200, kJson, ""});
  ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, "lock"), "wait=3600"), {200, kJson, "{\"data\":3}\n"});
}

TEST_F(SessionHandlersTest, LockOfAnUnknownTSEIsNotFound) {
  struct Case {
    std::string serial;
    std::string logged;
  };
  // The client always gets the same short text; just the log repeats the serial number, with line
  // breaks, tabs, quotes and backslashes escaped so that it stays on one line. The first case
  // differs from the plugged TSE in its last digit alone.
  const std::vector<Case> cases = {
      {"0a1b2c3e", "TSE not found, requested serialNumber: 0a1b2c3e"},
      {"NOPE", "TSE not found, requested serialNumber: NOPE"},  // repeated as sent
      // Client text cannot start a log line of its own.
      {"x\n2026-01-01 00:00:00.000\tINFO\tforged",
       "TSE not found, requested serialNumber: "
       "x\\n2026-01-01 00:00:00.000\\tINFO\\tforged"},
      {"a\"b\\c", "TSE not found, requested serialNumber: a\\\"b\\\\c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    out_->Clear();
    ExpectAnswer(Call(TSEHandler, SessionParams(c.serial, "lock")), {404, kPlainText, "TSE not found\n"});
    EXPECT_EQ(Logged("ERROR"), std::vector<std::string>{c.logged});
  }
  // The TSE that is plugged in was not locked by any of these requests.
  EXPECT_EQ(Device()->LockToken(), 0);
}

TEST_F(SessionHandlersTest, SecondLockWaitsUntilTheSessionIsUnlocked) {
  ExpectAnswer(Call(LockHandler, SessionParams(kSerial, "lock")), {200, kJson, "{\"data\":1}\n"});
  // The launch policy is needed: a deferred call would not start before get(), and the request
  // would never be seen waiting.
  auto second = std::async(std::launch::async, [&] { return Call(LockHandler, SessionParams(kSerial, "lock")); });
  // Should a check below fail, the TSE is freed so that the waiting request ends with the test.
  const ReleaseUnlessDone guard(Device(), second);
  // Without this the next check could pass just because the thread had not started yet.
  ASSERT_TRUE(WaitForWaitingReserves(1));
  EXPECT_EQ(second.wait_for(milliseconds(0)), std::future_status::timeout);
  // The holder's own requests are served while the second lock waits.
  EXPECT_EQ(Call(TSEHandler, SessionParams(kSerial, "1", "readInfo")).status, 200);
  ExpectAnswer(Call(UnlockHandler, SessionParams(kSerial, "1")), {200, kJson, ""});
  // Blocks until the unlock above has let the second request in, which then holds the next token.
  ExpectAnswer(second.get(), {200, kJson, "{\"data\":2}\n"});
  EXPECT_TRUE(Device()->IsTSELocked());
}

TEST_F(SessionHandlersTest, LockWaitingForATSEThatIsRemovedIsAnsweredNotFoundAtOnce) {
  ExpectAnswer(Call(LockHandler, SessionParams(kSerial, "lock")), {200, kJson, "{\"data\":1}\n"});
  // Kept here because Device() cannot find the TSE once it has left the list.
  const auto device = Device();
  // The capitals show up again in the log line below, which repeats the serial number as the
  // client sent it and not as the list stores it.
  auto waiting = std::async(std::launch::async, [&] { return Call(LockHandler, SessionParams("0A1B2C3D", "lock")); });
  const ReleaseUnlessDone guard(device, waiting);
  ASSERT_TRUE(WaitForWaitingReserves(1));
  out_->Clear();
  list_.RemoveTSE(tse_->Mountpoint());
  // Limits the wait, so that a request that is not woken fails the test; the guard then releases
  // the device and lets the thread end.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ExpectAnswer(waiting.get(), {404, kPlainText, "TSE not found\n"});
  EXPECT_EQ(Logged("ERROR"), std::vector<std::string>{"TSE not found, requested serialNumber: 0A1B2C3D"});
  EXPECT_EQ(device->LockToken(), 1);  // the old session is untouched
  EXPECT_TRUE(device->IsTSELocked());
  // The guard does nothing after get(), so the session that is still open is ended by hand.
  device->Release();
}

TEST_F(SessionHandlersTest, LockWhoseClientGoesAwayNeverTakesTheTSE) {
  ExpectAnswer(Call(LockHandler, SessionParams(kSerial, "lock")), {200, kJson, "{\"data\":1}\n"});
  std::stop_source clientGone;
  auto abandoned = std::async(std::launch::async, [&] {
    return Call(LockHandler, SessionParams(kSerial, "lock"), "", "", clientGone.get_token());
  });
  const ReleaseUnlessDone guard(Device(), abandoned);
  ASSERT_TRUE(WaitForWaitingReserves(1));
  // The stop must come after the request has queued; a client that is gone from the start is the
  // separate case at the end.
  clientGone.request_stop();
  ASSERT_EQ(abandoned.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The answer is not checked, as no client is left to read it.
  abandoned.get();
  EXPECT_EQ(Device()->WaitingReservesForTesting(), 0);
  // After the unlock the next lock is answered at once, with the next token.
  ExpectAnswer(Call(UnlockHandler, SessionParams(kSerial, "1")), {200, kJson, ""});
  // Token 2 shows that the abandoned request took no number.
  ExpectAnswer(Call(LockHandler, SessionParams(kSerial, "lock")), {200, kJson, "{\"data\":2}\n"});
  ExpectAnswer(Call(UnlockHandler, SessionParams(kSerial, "2")), {200, kJson, ""});

  // Gone before the lock was granted or just as it was: the TSE is not kept locked.
  std::stop_source gone;
  gone.request_stop();
  // Runs in this thread: the TSE is free, so the call returns without an unlock from elsewhere.
  Call(LockHandler, SessionParams(kSerial, "lock"), "", "", gone.get_token());
  EXPECT_FALSE(Device()->IsTSELocked());
  // The log has not been emptied since the set-up, so this covers both departures: neither counts
  // as an error.
  EXPECT_TRUE(Logged("ERROR").empty());
}

TEST_F(SessionHandlersTest, TokenCheckComparesTheTokenBeforeTheLockState) {
  struct Case {
    std::string name;
    // Also the token the TSE stands at when the check runs: 0, 1 or 2.
    int locks;      // Reserve calls before the check
    bool released;  // the last session was ended
    std::string serial;
    std::string token;
    std::optional<Error> want;  // nullopt: the device; otherwise the error
    std::string logged;
  };
  const Error notFound = NewTSENotFoundError();
  // A token that differs from the current one is invalid; one that matches is then refused if the
  // TSE is not locked. Tokens compare as numbers, so "0001" and "+1" equal 1, and text that is no
  // number counts as 0. That is why "abc\r" on a TSE never locked, whose counter is 0, gets the
  // "not locked" error and not the "invalid token" one. 4294967297 is 2^32 + 1 and would become 1
  // if cut to 32 bits; it must be refused.
  const std::vector<Case> cases = {
      {"valid", 1, false, kSerial, "1", std::nullopt, ""},
      {"serial in capitals", 1, false, "0A1B2C3D", "1", std::nullopt, ""},
      {"leading zeros", 1, false, kSerial, "0001", std::nullopt, ""},
      {"plus sign", 1, false, kSerial, "+1", std::nullopt, ""},
      {"token of a later session", 1, false, kSerial, "2", NewInvalidTokenError(),
       "Tried to access TSE \"0a1b2c3d\" with invalid session token \"2\". Valid token is: \"1\""},
      {"old token", 2, false, kSerial, "1", NewInvalidTokenError(),
       "Tried to access TSE \"0a1b2c3d\" with invalid session token \"1\". Valid token is: \"2\""},
      {"not a number while locked", 1, false, kSerial, "lock", NewInvalidTokenError(),
       "Tried to access TSE \"0a1b2c3d\" with invalid session token \"lock\". Valid token is: \"1\""},
      {"overflow", 1, false, kSerial, "4294967297", NewInvalidTokenError(),
       "Tried to access TSE \"0a1b2c3d\" with invalid session token \"4294967297\". Valid token is: \"1\""},
      {"control characters", 1, false, kSerial, "1\n", NewInvalidTokenError(),
       "Tried to access TSE \"0a1b2c3d\" with invalid session token \"1\\n\". Valid token is: \"1\""},
      {"last token after unlock", 1, true, kSerial, "1", NewTSEIsNotLockedError(),
       "The provided token: 1, is no longer valid. The TSE is not locked"},
      {"last token in another form", 1, true, kSerial, "+01", NewTSEIsNotLockedError(),
       "The provided token: +01, is no longer valid. The TSE is not locked"},
      {"never locked, zero", 0, false, kSerial, "0", NewTSEIsNotLockedError(),
       "The provided token: 0, is no longer valid. The TSE is not locked"},
      {"never locked, not a number", 0, false, kSerial, "abc\r", NewTSEIsNotLockedError(),
       "The provided token: abc\\r, is no longer valid. The TSE is not locked"},
      {"unknown TSE", 1, false, "ffff", "1", notFound, "TSE not found, requested serialNumber: ffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case on a new registry, so that the TSE's session counter starts at 0 (a registry
    // never resets the counter of a serial number it has seen).
    TSEDeviceList fresh(factory_.Factory());
    fresh.SetSupportedCustomizationIdentifiers({FakeTSEIdentity{}.customizationIdentifier});
    fresh.AddTSE(tse_->Mountpoint(), std::chrono::system_clock::now());
    const auto freshDevice = fresh.GetTSEBySerialNumber(kSerial).second;
    // Each lock after the first needs a release before it, or it would wait for the session still
    // held. The last lock stays in place unless the case asks for its release.
    for (int i = 0; i < c.locks; ++i) {
      if (i > 0) freshDevice->Release();
      freshDevice->Reserve(LockingTimeout);
    }
    if (c.released) freshDevice->Release();
    out_->Clear();

    const auto device = GetTSEAndValidateToken(fresh, c.serial, c.token);
    if (!c.want) {
      ASSERT_TRUE(device);
      // Compares pointers: it must be the very device in the list.
      EXPECT_EQ(*device, freshDevice);
      EXPECT_TRUE(Logged("ERROR").empty());
      continue;
    }
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error(), *c.want);  // kind, code and text
    EXPECT_EQ(device.error().Text(), c.want->Text());
    EXPECT_EQ(Logged("ERROR"), std::vector<std::string>{c.logged});
  }
}

TEST_F(SessionHandlersTest, UnlockAnswersWrongTokensQuietlyAndKeepsTheLock) {
  Device()->Reserve(LockingTimeout);
  struct Case {
    std::string serial;
    std::string token;
    Answer answer;
    bool lockedAfter;
    std::string logged;
  };
  // The cases run in order on one session, and the third ends it. A wrong or used token is
  // answered like a successful unlock and shows up just in the log, whereas an unknown serial
  // number is a 404.
  const std::vector<Case> cases = {
      {kSerial,
       "7",
       {200, kJson, ""},
       true,
       "Tried to access TSE \"0a1b2c3d\" with invalid session token \"7\". Valid token is: \"1\""},
      {"abcdef", "1", {404, kPlainText, "TSE not found\n"}, true, "TSE not found, requested serialNumber: abcdef"},
      {kSerial, "1", {200, kJson, ""}, false, ""},
      // Twice: the second finds the TSE no longer locked.
      {kSerial, "1", {200, kJson, ""}, false, "The provided token: 1, is no longer valid. The TSE is not locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial + "/" + c.token);
    out_->Clear();
    ExpectAnswer(Call(TSEHandler, SessionParams(c.serial, c.token, "unlock")), c.answer);
    // Looks at the fixture's TSE even where the request named another serial number.
    EXPECT_EQ(Device()->IsTSELocked(), c.lockedAfter);
    EXPECT_EQ(Logged("ERROR"), c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  }
  // Neither the failed nor the successful unlocks move the counter.
  EXPECT_EQ(Device()->LockToken(), 1);
}

TEST_F(SessionHandlersTest, DispatchIsExactAndAnswersEverythingElseWithAnEmpty404) {
  Device()->Reserve(LockingTimeout);
  tse_->SetIdentity([] {
    FakeTSEIdentity identity;
    identity.info = Bytes{'i', 'n', 'f', 'o'};
    return identity;
  }());
  struct Case {
    std::string token;
    std::string path1;
    std::string query;
    Answer answer;
    int dataCalls;
  };
  const Answer empty404{404, kPlainText, "\n"};
  // Call() sends GET when there is no body, so the two POST actions find no match here. One block
  // of 512 zero bytes is 170 groups of three and two bytes over, hence 684 base64 characters: 683
  // "A" and one "=". The unlock has to be last, as the reads before it need the session.
  const std::vector<Case> cases = {
      {"1", "readInfo", "", {200, kJson, "{\"data\":\"aW5mbw==\"}\n"}, 1},
      {"1",
       "readWormStore",
       "offset=0&numblocks=1",
       {200, kJson, "{\"data\":\"" + std::string(683, 'A') + "=\"}\n"},
       1},
      {"1", "", "", empty404, 0},
      {"", "readInfo", "", empty404, 0},
      {"", "", "", empty404, 0},
      {"1", "writeWormStore", "", empty404, 0},  // the POST actions, sent with GET
      {"1", "sendCommand", "", empty404, 0},
      {"1", "ReadInfo", "", empty404, 0},
      {"1", "lock", "", empty404, 0},
      {"LOCK", "", "", empty404, 0},
      {"1", "readInfo/", "", empty404, 0},
      // "lock" followed by an action is that action with the token "lock", that is 0.
      {"lock", "readInfo", "", {404, kPlainText, "Session token not valid\n"}, 0},
      {"1", "unlock", "", {200, kJson, ""}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + "/" + c.path1);
    out_->Clear();
    const int before = DataCalls();
    ExpectAnswer(Call(TSEHandler, SessionParams(kSerial, c.token, c.path1), c.query), c.answer);
    EXPECT_EQ(DataCalls() - before, c.dataCalls);
    // A body of a lone newline marks the requests that matched no action. Those must leave no log
    // line at any level, not merely no error.
    if (c.answer.body == "\n") {
      EXPECT_EQ(out_->Count(), 0U);
    }
  }
  // The unlock in the last case took effect, and none of the unmatched requests locked the TSE
  // again.
  EXPECT_FALSE(Device()->IsTSELocked());
}

}  // namespace
}  // namespace ornika::test
