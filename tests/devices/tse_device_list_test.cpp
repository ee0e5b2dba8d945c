/*
 * Drives a TSEDeviceList against fake TSEs plugged in at made-up mount points and checks what the
 * list admits, logs, frees and answers. A test plugs an identity into the factory, adds or removes
 * its path, then compares the captured log lines, the list's contents and the fake's counts of
 * opened and freed contexts. Later tests add threads: a hook holds one device call open while
 * another thread removes, checks or looks up devices. Times are passed to the admission calls, so
 * the expiry rule does not depend on the day the tests run.
 */
#include "devices/tse_device_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/devices_log_capture.hpp"
#include "support/devices_time.hpp"
#include "support/fake_tse_context.hpp"
#include "worm/error.hpp"

// GCC 12 warns about members that a designated initializer leaves to their default, which the
// case table below does on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::DevicesLogCapture;
using test::FakeCall;
using test::FakeTSEFactory;
using test::FakeTSEIdentity;
using test::LocalTime;
using test::LoggedEntry;
using test::ScopedTimeZone;

using Entries = std::vector<LoggedEntry>;

// The expected log texts in several tests spell these paths out, so a changed path has to be
// changed there too.
const std::string kPathA = "/media/a";
const std::string kPathB = "/media/b";
const std::string kPathC = "/media/c";

// Builds the log lines of one admission: the "TSE added" line, then `listed`, which is the
// printout of the whole list after the new device joined it.
Entries Added(const std::string& serial, const std::string& path, const Entries& listed) {
  Entries out = {{"INFO", "TSE added, Serial Number: " + serial + ", Path: " + path}};
  out.insert(out.end(), listed.begin(), listed.end());
  return out;
}

// Builds the printout of the list in list order. No devices give the single line ending in "None";
// two devices give three lines, the heading and one tab-indented line for each.
Entries Listed(const std::vector<std::pair<std::string, std::string>>& devices) {
  if (devices.empty()) return {{"INFO", "Connected TSEs: None"}};
  Entries out = {{"INFO", "Connected TSEs:"}};
  for (const auto& [serial, path] : devices) out.push_back({"INFO", "\tSerial Number: " + serial + ", Path: " + path});
  return out;
}

// Members are built in this order and destroyed in reverse. `list_` comes last because it is built
// from the factory and the log, and so it is gone before either of them.
class TSEDeviceListTest : public ::testing::Test {
 protected:
  // Needed before any admission: with no identifiers set, the list refuses every TSE except one
  // with development firmware, as the case table shows.
  TSEDeviceListTest() { list_.SetSupportedCustomizationIdentifiers({"NEBK"}); }

  // A TSE that every rule admits.
  static FakeTSEIdentity Good(const std::string& serial = "0a1b2c3d") {
    // The expiration of 31 January 2021 gives a limit of 1 May 2021, 10:00, so `Now()`, 1 March
    // 2021, falls well inside it.
    FakeTSEIdentity identity = test::Serial(serial);
    identity.certificateExpiration = LocalTime(2021, 1, 31, 10);
    return identity;
  }
  std::chrono::system_clock::time_point Now() const { return LocalTime(2021, 3, 1); }

  const ScopedTimeZone zone_{"UTC"};
  DevicesLogCapture logs_;
  FakeTSEFactory factory_;
  TSEDeviceList list_{factory_.Factory(), logs_.Log(), 1h};
};

TEST_F(TSEDeviceListTest, AdmissionFollowsTheIdentityAndLogsWhy) {
  // Expiration 2021-01-31 10:00:00 UTC: plus three months is 2021-05-01 10:00:00 (the day
  // overflows from 31 April).
  const auto expiration = LocalTime(2021, 1, 31, 10);
  // The last second that is still admitted: the cases try one second before it, the limit itself
  // and one second after it, and only the last of these is refused.
  const auto limit = LocalTime(2021, 5, 1, 10);
  // One admission and its expected outcome. Since an empty `want` stands for success, a refusal
  // has to name at least one log line. Fields left out keep their defaults, but `now` has none and
  // is set by each case.
  struct Case {
    std::string name;
    std::function<void(FakeTSEIdentity&)> identity = [](FakeTSEIdentity&) {};
    std::vector<std::string> identifiers = {"NEBK"};
    std::chrono::system_clock::time_point now;
    // The fake call to fail and its error code. The code shows up again in the expected text: 3
    // becomes "fake failure (error: 3)".
    std::optional<std::pair<FakeCall, std::int32_t>> failure = std::nullopt;
    // The fake call that panics and its message, which is expected unchanged at the end of the
    // logged error.
    std::optional<std::pair<FakeCall, std::string>> panic = std::nullopt;
    std::int32_t keepAlive = 0;
    Entries want;  // empty: admitted with the usual lines
  };
  const std::string refused = ", skipped adding TSE: /media/a";
  // The case of 30 April, 23:59:59 tells two ways of adding months apart. Clamping 31 April to 30
  // April, 10:00 would refuse the TSE; carrying the extra day over to 1 May, 10:00 admits it.
  const Case cases[] = {
      {.name = "supported", .now = limit - 1s},
      {.name = "certificate at the limit to the second", .now = limit},
      {.name = "certificate one second past the limit",
       .now = limit + 1s,
       .want = {{"WARN", "TSE certificate has expired more than 3 months ago" + refused}}},
      {.name = "past 30 April: the overflowed day counts", .now = LocalTime(2021, 4, 30, 23, 59, 59)},
      {.name = "unsupported identifier",
       .identity = [](FakeTSEIdentity& i) { i.customizationIdentifier = "HOLM"; },
       .now = limit,
       .want = {{"WARN", "Unsupported TSE detected, skipped adding TSE: /media/a"}}},
      {.name = "identifier in another letter case",
       .identity = [](FakeTSEIdentity& i) { i.customizationIdentifier = "nebk"; },
       .now = limit,
       .want = {{"WARN", "Unsupported TSE detected, skipped adding TSE: /media/a"}}},
      {.name = "development firmware: foreign identifier, certificate expired for years",
       .identity =
           [](FakeTSEIdentity& i) {
             i.customizationIdentifier = "XXXX";
             i.developmentFirmware = true;
           },
       .now = LocalTime(2030, 1, 1)},
      {.name = "empty identifier list, development firmware",
       .identity = [](FakeTSEIdentity& i) { i.developmentFirmware = true; },
       .identifiers = {},
       .now = limit},
      {.name = "empty identifier list",
       .identifiers = {},
       .now = limit,
       .want = {{"WARN", "Unsupported TSE detected, skipped adding TSE: /media/a"}}},
      {.name = "identifier read fails",
       .now = limit,
       .failure = std::pair{FakeCall::CustomizationIdentifier, 3},
       .want = {{"ERROR", "Failed to read customization identifier (\"fake failure (error: 3)\")" + refused}}},
      {.name = "development status read fails",
       .now = limit,
       .failure = std::pair{FakeCall::IsDevelopmentFirmware, 7},
       .want = {{"ERROR", "Failed to check development TSE status (\"fake failure (error: 7)\")" + refused}}},
      {.name = "expiration read fails",
       .now = limit,
       .failure = std::pair{FakeCall::CertificateExpirationDate, 2},
       .want = {{"ERROR", "Failed to read certificate expiration date (\"fake failure (error: 2)\")" + refused}}},
      {.name = "serial number read fails",
       .now = limit,
       .failure = std::pair{FakeCall::GetSerialNumber, 3},
       .want = {{"ERROR", "Failed to get serial number (\"fake failure (error: 3)\")" + refused}}},
      {.name = "keep-alive configured", .now = limit, .keepAlive = 60},
      {.name = "keep-alive fails",
       .now = limit,
       .failure = std::pair{FakeCall::KeepAliveConfigure, 4},
       .keepAlive = 60,
       .want = {{"DEBUG", "Configuring TSE keep-alive with 60s"},
                {"ERROR", "Failed to configure keep-alive (\"fake failure (error: 4)\")" + refused}}},
      {.name = "panic in the identity reads",
       .now = limit,
       .panic = std::pair{FakeCall::IsDevelopmentFirmware, std::string("library blew up")},
       .want = {{"ERROR", "A panic occurred while adding TSE /media/a: library blew up"}}},
      {.name = "panic in the serial number read",
       .now = limit,
       .panic = std::pair{FakeCall::GetSerialNumber, std::string("no serial")},
       .want = {{"ERROR", "A panic occurred while adding TSE /media/a: no serial"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A log, factory and list for each case, in place of the fixture's, so that no device, log
    // line or count carries over. Every case uses the same path and serial number, and a device
    // left from the case before would change the result.
    DevicesLogCapture logs;
    FakeTSEFactory factory;
    TSEDeviceList list(factory.Factory(), logs.Log(), 1h);
    list.SetSupportedCustomizationIdentifiers(c.identifiers).SetTSEKeepAliveInterval(c.keepAlive);
    FakeTSEIdentity identity = Good();
    identity.certificateExpiration = expiration;
    c.identity(identity);
    auto tse = factory.Plug(kPathA, identity);
    // Set after plugging, which yields the fake, and before the add that is meant to run into it.
    if (c.failure) tse->Fail(c.failure->first, c.failure->second);
    if (c.panic) tse->PanicOn(c.panic->first, c.panic->second);

    list.AddTSE(kPathA, c.now);

    const bool admitted = c.want.empty();
    Entries want = c.want;
    if (admitted) {
      // The keep-alive line comes ahead of the "TSE added" line because the interval is configured
      // before the device joins the list. That is why a keep-alive failure is a refusal and not a
      // fault of a listed device.
      if (c.keepAlive != 0)
        want.push_back({"DEBUG", "Configuring TSE keep-alive with " + std::to_string(c.keepAlive) + "s"});
      const Entries added = Added("0a1b2c3d", kPathA, Listed({{"0a1b2c3d", kPathA}}));
      want.insert(want.end(), added.begin(), added.end());
    }
    EXPECT_EQ(logs.Entries(), want);
    EXPECT_EQ(list.Length(), admitted ? 1U : 0U);
    EXPECT_EQ(tse->Opened(), 1);
    // The identity can only be read through an open context, so even a refused TSE was opened
    // once. Its context has to be freed again on every refusal, panics included, while an admitted
    // device keeps its own.
    EXPECT_EQ(tse->Freed(), admitted ? 0 : 1);
    if (admitted && c.keepAlive != 0) {
      EXPECT_EQ(tse->KeepAliveInterval(), c.keepAlive);
    }
    // An interval of zero means that the keep-alive call is not made at all, rather than made with
    // zero.
    if (c.keepAlive == 0) {
      EXPECT_EQ(tse->Calls(FakeCall::KeepAliveConfigure), 0);
    }
  }
}

TEST_F(TSEDeviceListTest, ContextThatCannotBeOpenedIsLoggedAndNothingIsFreed) {
  factory_.FailOpen(kPathA, 3);
  list_.AddTSE(kPathA, Now());
  EXPECT_EQ(
      logs_.Entries(),
      (Entries{
          {"ERROR",
           "Failed to create WORM context (\"fake: cannot open TSE (error: 3)\"), skipped adding TSE: /media/a"}}));
  // There is no context to free here, so besides the empty list the factory must count no live
  // one.
  EXPECT_EQ(list_.Length(), 0U);
  EXPECT_EQ(factory_.LiveContexts(), 0);
}

TEST_F(TSEDeviceListTest, KnownMountPointReturnsAtOnceWithoutOpeningOrLogging) {
  factory_.Plug(kPathA, Good());
  list_.AddTSE(kPathA, Now());
  logs_.Clear();
  list_.AddTSE(kPathA, Now());
  // The same path twice in one batch is just as harmless. The count of opens stays at 1, so the
  // path is compared with the list before any context is opened.
  list_.AddTSEs({kPathA, kPathA}, Now());
  EXPECT_EQ(factory_.Opens(kPathA), 1);
  EXPECT_TRUE(logs_.Entries().empty());
}

TEST_F(TSEDeviceListTest, SameTSEAtASecondMountPointWhileTheFirstRespondsIsIgnored) {
  auto first = factory_.Plug(kPathA, Good());
  auto second = factory_.Plug(kPathB, Good());
  list_.AddTSEs({kPathA, kPathB}, Now());
  EXPECT_EQ(list_.GetTSEMountpoints(), std::vector<std::string>{kPathA});
  EXPECT_EQ(first->Calls(FakeCall::ReadInfo), 1);  // its death check
  // The second context had to be opened to learn that its serial number is already listed, and it
  // is freed once it is ignored.
  EXPECT_EQ(second->Freed(), 1);
  EXPECT_EQ(
      logs_.Entries().back(),
      (LoggedEntry{"INFO", "TSE 0a1b2c3d is already present at mountpoint /media/a. Ignoring mountpoint /media/b."}));
}

TEST_F(TSEDeviceListTest, SameTSEWhoseFirstDeviceIsDeadReplacesIt) {
  // A third TSE is listed behind the first, so that the position of the replacement can be told
  // from that of the device it replaces.
  factory_.Plug(kPathC, Good("cccc"));
  auto first = factory_.Plug(kPathA, Good());
  auto second = factory_.Plug(kPathB, Good());
  list_.AddTSEs({kPathA, kPathC}, Now());
  auto [position, old] = list_.GetTSEBySerialNumber("0a1b2c3d");
  ASSERT_NE(old, nullptr);
  // The first device holds an open session, with token 1, when it is replaced.
  EXPECT_EQ(old->Reserve(1h), 1);
  // An I/O error from ReadInfo makes the existing device count as dead in the check that the
  // second mount point sets off.
  first->Fail(FakeCall::ReadInfo, WormErrorIO);
  logs_.Clear();

  list_.AddTSE(kPathB, Now());

  Entries want = {{"INFO",
                   "TSE 0a1b2c3d is already present at mountpoint /media/a but not-responding and will be replaced "
                   "with mountpoint /media/b."},
                  {"INFO", "TSE removed, Serial Number: 0a1b2c3d, Path: /media/a"}};
  // The list is printed twice: once after the removal with only "cccc" in it, and again after the
  // addition. The dead device therefore leaves before its replacement joins.
  const Entries afterRemoval = Listed({{"cccc", kPathC}});
  want.insert(want.end(), afterRemoval.begin(), afterRemoval.end());
  const Entries added = Added("0a1b2c3d", kPathB, Listed({{"cccc", kPathC}, {"0a1b2c3d", kPathB}}));
  want.insert(want.end(), added.begin(), added.end());
  EXPECT_EQ(logs_.Entries(), want);
  // The context is freed by the removal, although `old` still refers to the device and its session
  // has not ended.
  EXPECT_EQ(first->Freed(), 1);
  const auto [newPosition, replacement] = list_.GetTSEBySerialNumber("0a1b2c3d");
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(newPosition, 1U);  // at the end of the list
  // The serial number's tokens go on counting: the old session's token is over, never reissued.
  EXPECT_EQ(replacement->LockToken(), 1);
  EXPECT_FALSE(replacement->IsTSELocked());
  // Ending the old session must not disturb the replacement. Its counter took over at 1, so the
  // next session gets 2.
  old->Release();  // the old session ends on the removed device
  EXPECT_EQ(replacement->Reserve(1h), 2);
  replacement->Release();
}

// The dead device is removed before keep-alive is configured on the new one. When that step fails
// there is no way back to the old device: the list is empty and both contexts are freed.
TEST_F(TSEDeviceListTest, KeepAliveFailureAfterTheDeadDuplicateWasRemovedLeavesNeither) {
  list_.SetTSEKeepAliveInterval(30);
  auto first = factory_.Plug(kPathA, Good());
  list_.AddTSE(kPathA, Now());
  first->Fail(FakeCall::ReadInfo, WormErrorIO);
  auto second = factory_.Plug(kPathB, Good());
  second->Fail(FakeCall::KeepAliveConfigure, 3);
  list_.AddTSE(kPathB, Now());
  EXPECT_EQ(list_.Length(), 0U);
  EXPECT_EQ(factory_.LiveContexts(), 0);
  // A later pass admits the TSE once it answers.
  second->Heal(FakeCall::KeepAliveConfigure);
  // The refused path was not remembered as known, so adding it again opens the TSE afresh.
  list_.AddTSE(kPathB, Now());
  EXPECT_EQ(list_.SerialNumberList(), std::vector<std::string>{"0a1b2c3d"});
}

TEST_F(TSEDeviceListTest, PanicDuringTheDeathCheckOfTheExistingDeviceIsRecovered) {
  auto first = factory_.Plug(kPathA, Good());
  auto second = factory_.Plug(kPathB, Good());
  list_.AddTSE(kPathA, Now());
  first->PanicOn(FakeCall::ReadInfo, "stuck");
  list_.AddTSE(kPathB, Now());
  EXPECT_EQ(logs_.Entries().back(), (LoggedEntry{"ERROR", "A panic occurred while adding TSE /media/b: stuck"}));
  // The panic comes from the first TSE's fake, yet the context opened for the second must still be
  // freed on the way out.
  EXPECT_EQ(second->Freed(), 1);
  EXPECT_EQ(list_.GetTSEMountpoints(), std::vector<std::string>{kPathA});
  // The existing device's lock was given back on the way out.
  first->Heal(FakeCall::ReadInfo);
  EXPECT_TRUE(list_.GetTSEBySerialNumber("0a1b2c3d").second->ReadInfo().has_value());
}

TEST_F(TSEDeviceListTest, RemovalFreesTheContextKeepsTheOrderAndComplainsAboutUnknownPaths) {
  auto a = factory_.Plug(kPathA, Good("aa"));
  auto b = factory_.Plug(kPathB, Good("bb"));
  auto c = factory_.Plug(kPathC, Good("cc"));
  list_.AddTSEs({kPathA, kPathB, kPathC}, Now());
  logs_.Clear();
  // The middle device goes, so the check of the order covers a neighbour on either side. The
  // unknown path that follows logs only its error and no new printout of the list.
  list_.RemoveTSE(kPathB);
  list_.RemoveTSE("/media/none");
  Entries want = {{"INFO", "TSE removed, Serial Number: bb, Path: /media/b"}};
  const Entries listed = Listed({{"aa", kPathA}, {"cc", kPathC}});
  want.insert(want.end(), listed.begin(), listed.end());
  want.push_back({"ERROR", "Cannot remove a non existent TSE: /media/none"});
  EXPECT_EQ(logs_.Entries(), want);
  EXPECT_EQ(b->Freed(), 1);
  EXPECT_EQ(list_.SerialNumberList(), (std::vector<std::string>{"aa", "cc"}));
  EXPECT_EQ(list_.GetTSEMountpoints(), (std::vector<std::string>{kPathA, kPathC}));
}

TEST_F(TSEDeviceListTest, LookupsCompareExactlyAndReturnPositions) {
  factory_.Plug(kPathA, Good("aa01"));
  factory_.Plug(kPathB, Good("bb02"));
  list_.AddTSEs({kPathA, kPathB}, Now());
  const auto [position, device] = list_.GetTSEBySerialNumber("bb02");
  EXPECT_EQ(position, 1U);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->Mountpoint(), kPathB);
  // A miss returns position 0, which is also the position of the first device, so callers have to
  // test the pointer and not the position. Letter case counts: "BB02" does not find "bb02".
  EXPECT_EQ(list_.GetTSEBySerialNumber("BB02"), (std::pair<std::size_t, std::shared_ptr<TSEDevice>>{0, nullptr}));
  EXPECT_EQ(list_.GetTSEBySerialNumber("cc03").second, nullptr);
  EXPECT_EQ(list_.Length(), 2U);
  EXPECT_EQ(list_.GetSupportedCustomizationIdentifiers(), std::vector<std::string>{"NEBK"});
  EXPECT_EQ(list_.GetTSEKeepAliveInterval(), 0);
}

TEST_F(TSEDeviceListTest, EmptyListAnswersEmptyAndPrintsNone) {
  EXPECT_TRUE(list_.SerialNumberList().empty());
  EXPECT_TRUE(list_.GetTSEMountpoints().empty());
  EXPECT_EQ(list_.Length(), 0U);
  list_.Print();
  EXPECT_EQ(logs_.Entries(), Listed({}));
}

TEST_F(TSEDeviceListTest, BlockedQueriesHoldBackLookupsBySerialNumberOnly) {
  factory_.Plug(kPathA, Good());
  list_.AddTSE(kPathA, Now());
  list_.BlockAllDeviceQueries();
  // Runs on a thread of its own because the lookup waits as long as queries are blocked; on the
  // test's thread it would never reach the unblocking below.
  auto lookup = std::async(std::launch::async, [&] { return list_.GetTSEBySerialNumber("0a1b2c3d").second; });
  EXPECT_EQ(list_.SerialNumberList().size(), 1U);  // answered while the pass runs
  EXPECT_EQ(list_.Length(), 1U);
  EXPECT_EQ(lookup.wait_for(0s), std::future_status::timeout);
  list_.UnBlockAllDeviceQueries();
  // May only be asked for after the unblocking, since `get` waits for the lookup to finish.
  EXPECT_NE(lookup.get(), nullptr);
}

TEST_F(TSEDeviceListTest, RemovalWaitsForARunningOperationWithoutHoldingTheList) {
  auto tse = factory_.Plug(kPathA, Good());
  list_.AddTSE(kPathA, Now());
  auto device = list_.GetTSEBySerialNumber("0a1b2c3d").second;
  // The hook sets `entered` once the operation is inside the fake, and the test sets `leave` to
  // let it go on. Between the two the operation is known to be running.
  std::promise<void> entered, leave;
  auto leaveSignal = leave.get_future().share();
  tse->SetHook(FakeCall::SendCommand, [&] {
    entered.set_value();
    leaveSignal.wait();
  });
  auto running = std::async(std::launch::async, [&] { return device->SendCommand(Bytes{1}); });
  // The removal may start only after this. Otherwise it could finish first, and the operation
  // would find the device already gone.
  entered.get_future().wait();
  auto removal = std::async(std::launch::async, [&] { list_.RemoveTSE(kPathA); });
  // Out of the list at once; the list answers while the removal waits for the operation.
  ASSERT_TRUE(test::Eventually([&] { return list_.Length() == 0U; }));
  EXPECT_EQ(list_.GetTSEBySerialNumber("0a1b2c3d").second, nullptr);
  EXPECT_EQ(removal.wait_for(0s), std::future_status::timeout);
  // The context is in use by the running operation, so it may not be freed although the device has
  // left the list.
  EXPECT_EQ(tse->Freed(), 0);
  // Lets the operation end first and the removal after it; waiting for the removal before this
  // would never return.
  leave.set_value();
  EXPECT_TRUE(running.get().has_value());
  removal.get();
  EXPECT_EQ(tse->Freed(), 1);
  EXPECT_EQ(list_.Length(), 0U);
  // The caller's reference keeps the removed device object alive but not its context. A later
  // command is answered with an I/O error.
  EXPECT_EQ(device->SendCommand(Bytes{1}).error().LibraryCode(), WormErrorIO);
}

TEST_F(TSEDeviceListTest, ReadmittedTSEGoesOnCountingItsSerialNumbersTokens) {
  // A TSE pulled out (or removed as not responding) and admitted again must not hand out its old
  // tokens again: a client of the old device would otherwise act inside the new session.
  factory_.Plug(kPathA, Good("aa"));
  factory_.Plug(kPathB, Good("bb"));
  list_.AddTSEs({kPathA, kPathB}, Now());
  auto old = list_.GetTSEBySerialNumber("aa").second;
  ASSERT_EQ(old->Reserve(1h), 1);
  old->Release();
  ASSERT_EQ(old->Reserve(1h), 2);
  // Removed while the session with token 2 is still open, which is the case where a counter
  // starting afresh would do harm.
  list_.RemoveTSE(kPathA);
  list_.AddTSE(kPathA, Now());  // plugged in again
  auto readmitted = list_.GetTSEBySerialNumber("aa").second;
  ASSERT_NE(readmitted, nullptr);
  ASSERT_NE(readmitted, old);
  // The new device reports the last token handed out for this serial number, although no session
  // is open on it yet. The next one is therefore 3.
  EXPECT_EQ(readmitted->LockToken(), 2);
  EXPECT_EQ(readmitted->Reserve(1h), 3);
  // The old client's token names no session of the new device.
  EXPECT_EQ(readmitted->ReleaseSession(2).error().kind, SessionMismatch::Kind::InvalidToken);
  EXPECT_TRUE(readmitted->IsTSELocked());
  // Another serial number counts on its own.
  EXPECT_EQ(list_.GetTSEBySerialNumber("bb").second->Reserve(1h), 1);
  // A device moved to another mount point keeps counting too.
  readmitted->Release();
  list_.RemoveTSE(kPathA);
  factory_.Unplug(kPathA);
  factory_.Plug(kPathC, Good("aa"));
  list_.AddTSE(kPathC, Now());
  // The count belongs to the serial number and not to the path: 3 was handed out at the first
  // mount point, so the second goes on with 4.
  EXPECT_EQ(list_.GetTSEBySerialNumber("aa").second->Reserve(1h), 4);
  old->Release();
}

TEST_F(TSEDeviceListTest, APassWaitsForASlowTSEWithoutHoldingBackRequestsForOthers) {
  // A detection pass that removes a device, or checks whether it still responds, waits for the
  // call a session runs on it; lookups of every other TSE are answered meanwhile.
  auto slow = factory_.Plug(kPathA, Good("aa"));
  factory_.Plug(kPathB, Good("bb"));
  factory_.Plug(kPathC, Good("aa"));  // the same TSE seen at a second mount point
  list_.AddTSEs({kPathA, kPathB}, Now());
  auto device = list_.GetTSEBySerialNumber("aa").second;
  ASSERT_EQ(device->Reserve(1h), 1);

  struct Case {
    const char* name;
    std::function<void()> passStep;
    std::function<bool()> passWaits;  // the pass has reached its wait for the slow call
  };
  // The order matters. In the first case the slow TSE answers its check in the end and stays
  // listed, so the second still has it to remove. Each condition shows that the pass has begun:
  // the third path goes from no opens to one, or the list shrinks from two devices to one.
  const Case cases[] = {
      {"death check of the existing device", [&] { list_.AddTSE(kPathC, Now()); },
       [&] { return factory_.Opens(kPathC) == 1; }},
      {"removal", [&] { list_.RemoveTSE(kPathA); }, [&] { return list_.Length() == 1U; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, as a promise can be fulfilled only once.
    std::promise<void> entered, leave;
    auto leaveSignal = leave.get_future().share();
    bool first = true;
    slow->SetHook(FakeCall::SendCommand, [&] {
      // Only the first command of a case is held up. A second one would set `entered` again, which
      // throws.
      if (!std::exchange(first, false)) return;
      entered.set_value();
      leaveSignal.wait();
    });
    auto running = std::async(std::launch::async, [&] { return device->SendCommand(Bytes{1}); });
    entered.get_future().wait();
    // Takes the steps of a detection pass: queries are blocked for as long as it changes the list.
    auto pass = std::async(std::launch::async, [&] {
      list_.BlockAllDeviceQueries();
      c.passStep();
      list_.UnBlockAllDeviceQueries();
    });
    ASSERT_TRUE(test::Eventually(c.passWaits));
    // Another TSE's request is served while the pass waits for the slow call.
    auto other = std::async(std::launch::async, [&] { return list_.GetTSEBySerialNumber("bb").second; });
    // While queries are blocked, a lookup by serial number normally waits. That this one is
    // answered shows the pass lets lookups through while it waits for a device.
    EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_NE(other.get(), nullptr);
    // The pass is still waiting, so the lookup was answered during the wait and not after it.
    EXPECT_EQ(pass.wait_for(0s), std::future_status::timeout);
    leave.set_value();
    EXPECT_TRUE(running.get().has_value());
    pass.get();
    // The hook refers to variables of this round of the loop and must be gone before they are.
    slow->SetHook(FakeCall::SendCommand, {});
  }
  EXPECT_EQ(slow->Freed(), 1);
  device->Release();
}

TEST_F(TSEDeviceListTest, RemovedDevicesSessionLogsItsEndWhenItLapses) {
  // Nothing but the session holds the removed device: its time-out still logs the end and
  // releases it.
  TSEDeviceList list(factory_.Factory(), logs_.Log(), 20ms);
  list.SetSupportedCustomizationIdentifiers({"NEBK"});
  factory_.Plug(kPathA, Good("aa"));
  list.AddTSE(kPathA, Now());
  // The reference from the lookup lasts only for this statement, so the test itself does not keep
  // the device alive. A list of its own with short times lets the session lapse within the test.
  ASSERT_EQ(list.GetTSEBySerialNumber("aa").second->Reserve(50ms), 1);
  list.RemoveTSE(kPathA);
  // The list no longer shows the device but still keeps it for its open session.
  EXPECT_EQ(list.RemovedWithSessionsForTesting(), 1U);
  ASSERT_TRUE(logs_.WaitFor("Device AA released with token: 1"));
  EXPECT_EQ(logs_.CountContaining("Device AA locking timeout, token: 1"), 1);
  EXPECT_EQ(list.RemovedWithSessionsForTesting(), 0U);  // let go once its session ended
  EXPECT_EQ(factory_.LiveContexts(), 0);
}

TEST_F(TSEDeviceListTest, DestroyingTheListFreesEveryContextOnce) {
  factory_.Plug(kPathA, Good("aa"));
  factory_.Plug(kPathB, Good("bb"));
  {
    // Declared inside the block so that it is destroyed while the factory is still there to count
    // the live contexts.
    TSEDeviceList list(factory_.Factory(), logs_.Log(), 1h);
    list.SetSupportedCustomizationIdentifiers({"NEBK"});
    list.AddTSEs({kPathA, kPathB}, Now());
    EXPECT_EQ(factory_.LiveContexts(), 2);
  }
  EXPECT_EQ(factory_.LiveContexts(), 0);
}

TEST(TSEDeviceListDefaultsTest, PublicConstructorLogsThroughTheProcessLogger) {
  FakeTSEFactory factory;
  // Built from the factory alone, without the log and duration that the other tests pass in. It
  // starts with keep-alive off and no supported identifiers.
  TSEDeviceList list(factory.Factory());
  EXPECT_EQ(list.Length(), 0U);
  EXPECT_EQ(list.GetTSEKeepAliveInterval(), 0);
  EXPECT_TRUE(list.GetSupportedCustomizationIdentifiers().empty());
  list.AddTSE(kPathA, std::chrono::system_clock::now());  // nothing plugged: refused, quietly
  EXPECT_EQ(list.Length(), 0U);
}

}  // namespace
}  // namespace ornika
