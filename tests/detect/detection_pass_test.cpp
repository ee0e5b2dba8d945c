/*
 * Runs the pass that brings the list of connected TSEs into line with the mounted paths, using
 * fake devices. A test plugs fakes in at paths, runs a pass with the paths that count as mounted,
 * and then looks at the list, at the log lines and at the factory's counts of opened and live
 * contexts. Within a pass removals come before admissions, which the order of the log lines shows.
 * Some tests add a second thread or a stop request to show what waits for a pass and where a pass
 * may end.
 */
#include "detect/tse_detect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include "config/constants.hpp"
#include "support/devices_log_capture.hpp"
#include "support/devices_temp_dir.hpp"
#include "support/devices_time.hpp"
#include "support/fake_tse_context.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::DevicesLogCapture;
using test::FakeCall;
using test::FakeTSEFactory;
using test::FakeTSEIdentity;
using test::LoggedEntry;
using test::Serial;
using Entries = std::vector<LoggedEntry>;
using Paths = std::vector<std::string>;

class DetectionPassTest : public ::testing::Test {
 protected:
  DetectionPassTest() { list_.SetSupportedCustomizationIdentifiers({"NEBK"}); }

  void Pass(const Paths& mounted) { synchronizeConnectedTSEsWithMountedTSEs(list_, mounted, now_, logs_.Log()); }

  // Declared before now_, so the time zone is already set when LocalTime works out the date.
  const test::ScopedTimeZone zone_{"UTC"};
  const std::chrono::system_clock::time_point now_ = test::LocalTime(2024, 6, 1);
  DevicesLogCapture logs_;
  FakeTSEFactory factory_;
  // Declared last: it is built from the factory and the log, and is destroyed before them.
  TSEDeviceList list_{factory_.Factory(), logs_.Log(), 20ms};
};

TEST_F(DetectionPassTest, PlugAndUnplug) {
  factory_.Plug("/m/a", Serial("aa"));
  Pass({"/m/a"});
  EXPECT_EQ(list_.SerialNumberList(), Paths{"aa"});
  logs_.Clear();
  factory_.Unplug("/m/a");
  // The pass goes by the paths it is given; leaving out /m/a is what removes the device.
  Pass({});
  EXPECT_EQ(list_.Length(), 0U);
  EXPECT_EQ(logs_.Entries(),
            (Entries{{"INFO", "TSE removed, Serial Number: aa, Path: /m/a"}, {"INFO", "Connected TSEs: None"}}));
  // Removal has to free the device's context, not just drop its list entry.
  EXPECT_EQ(factory_.LiveContexts(), 0);
}

TEST_F(DetectionPassTest, PassesWithNoChangeWriteNothing) {
  factory_.Plug("/m/a", Serial("aa"));
  factory_.Plug("/m/b", Serial("bb"));
  Pass({"/m/a", "/m/b"});
  logs_.Clear();
  Pass({"/m/a", "/m/b"});
  Pass({"/m/a", "/m/b"});
  EXPECT_TRUE(logs_.Entries().empty());
  // One open in three passes: a mount point already in the list is not opened again.
  EXPECT_EQ(factory_.Opens("/m/a"), 1);
  Pass({});
  logs_.Clear();
  Pass({});
  EXPECT_TRUE(logs_.Entries().empty());
}

TEST_F(DetectionPassTest, TSEMovedToAnotherMountPointIsRemovedThenAdmittedInOnePass) {
  factory_.Plug("/m/a", Serial("aa"));
  Pass({"/m/a"});
  logs_.Clear();
  factory_.Unplug("/m/a");
  factory_.Plug("/m/b", Serial("aa"));
  Pass({"/m/b"});
  // The line "Connected TSEs: None" in the middle shows that aa left the list before it was
  // admitted at its new path.
  EXPECT_EQ(logs_.Entries(), (Entries{{"INFO", "TSE removed, Serial Number: aa, Path: /m/a"},
                                      {"INFO", "Connected TSEs: None"},
                                      {"INFO", "TSE added, Serial Number: aa, Path: /m/b"},
                                      {"INFO", "Connected TSEs:"},
                                      {"INFO", "\tSerial Number: aa, Path: /m/b"}}));
  EXPECT_EQ(list_.GetTSEMountpoints(), Paths{"/m/b"});
}

// The two dead devices are neighbours on purpose: when an entry is erased the next one takes its
// place, and a loop that then steps on would miss it. The living cc keeps its entry and the
// readmitted ones are appended, hence the order /m/c, /m/a, /m/b below.
TEST_F(DetectionPassTest, TwoDeadDevicesSideBySideAreBothRemovedAndReadmitted) {
  auto a = factory_.Plug("/m/a", Serial("aa"));
  auto b = factory_.Plug("/m/b", Serial("bb"));
  factory_.Plug("/m/c", Serial("cc"));
  Pass({"/m/a", "/m/b", "/m/c"});
  auto oldA = list_.GetTSEBySerialNumber("aa").second;
  ASSERT_EQ(oldA->Reserve(1h), 1);
  // This only prepares the errors. The two calls below run into them, and the next pass then
  // treats both devices as not responding.
  a->Fail(FakeCall::SendCommand, WormErrorIO);
  b->Fail(FakeCall::ReadWormStore, WormErrorIO);
  EXPECT_FALSE(oldA->SendCommand(Bytes{1}).has_value());
  EXPECT_FALSE(list_.GetTSEBySerialNumber("bb").second->ReadWormStore(0, 1).has_value());
  logs_.Clear();

  Pass({"/m/a", "/m/b", "/m/c"});

  // (The old session's time-out may fire during the pass: its error line is not counted here.)
  Entries warnings;
  for (const auto& entry : logs_.Entries()) {
    if (entry.level == "WARN") warnings.push_back(entry);
  }
  EXPECT_EQ(warnings, (Entries{{"WARN", "Removing not-responding TSE aa at mountpoint \"/m/a\""},
                               {"WARN", "Removing not-responding TSE bb at mountpoint \"/m/b\""}}));
  EXPECT_EQ(logs_.CountContaining("TSE removed"), 2);
  // Both answer their identity reads, so the same pass admits them again, as new devices.
  EXPECT_EQ(list_.GetTSEMountpoints(), (Paths{"/m/c", "/m/a", "/m/b"}));
  const auto newA = list_.GetTSEBySerialNumber("aa").second;
  // oldA is still held here, so the new device cannot have the same address by chance.
  EXPECT_NE(newA, oldA);
  EXPECT_EQ(newA->LockToken(), 1);  // its tokens go on counting
  EXPECT_FALSE(newA->IsDead());
  // Freed exactly once, although oldA still refers to the removed device: the pass frees the
  // context without waiting for the last holder.
  EXPECT_EQ(a->Freed(), 1);
  EXPECT_EQ(b->Freed(), 1);
  // The session on the removed device ends by its time-out and touches nothing freed.
  ASSERT_TRUE(logs_.WaitFor("Device AA locking timeout, token: 1"));
}

TEST_F(DetectionPassTest, MountPointsAreComparedExactly) {
  factory_.Plug("/m/a", Serial("aa"));
  factory_.Plug("/m/a/", Serial("aa"));
  Pass({"/m/a"});
  logs_.Clear();
  Pass({"/m/a/"});  // another text: removed at "/m/a" and admitted at "/m/a/"
  EXPECT_EQ(list_.GetTSEMountpoints(), Paths{"/m/a/"});
  // The searched text is also the beginning of a line for "/m/a/", so a count of 1 shows in
  // addition that the new entry was not removed.
  EXPECT_EQ(logs_.CountContaining("TSE removed, Serial Number: aa, Path: /m/a"), 1);
}

// A refusal is not remembered. Two passes open the device twice and warn twice, and each attempt
// frees its context again.
TEST_F(DetectionPassTest, RefusedTSEIsTriedAgainAtEveryPassWithTheSameLine) {
  factory_.Plug("/m/a", FakeTSEIdentity{.serialNumber = "aa", .customizationIdentifier = "HOLM"});
  Pass({"/m/a"});
  Pass({"/m/a"});
  EXPECT_EQ(logs_.Entries(), (Entries{{"WARN", "Unsupported TSE detected, skipped adding TSE: /m/a"},
                                      {"WARN", "Unsupported TSE detected, skipped adding TSE: /m/a"}}));
  EXPECT_EQ(factory_.Opens("/m/a"), 2);
  EXPECT_EQ(factory_.LiveContexts(), 0);
}

TEST_F(DetectionPassTest, LookupsBySerialNumberWaitForTheEndOfThePass) {
  factory_.Plug("/m/a", Serial("aa"));
  Pass({"/m/a"});
  auto b = factory_.Plug("/m/b", Serial("bb"));
  // `admitting` tells the test that the pass has reached the admission of bb; `finish` lets the
  // pass go on.
  std::promise<void> admitting, finish;
  auto finishSignal = finish.get_future().share();
  b->SetHook(FakeCall::CustomizationIdentifier, [&] {
    admitting.set_value();
    finishSignal.wait();
  });
  auto pass = std::async(std::launch::async, [&] { Pass({"/m/a", "/m/b"}); });
  // Without this wait the lookup could run before the pass has started and be answered at once.
  admitting.get_future().wait();
  auto lookup = std::async(std::launch::async, [&] { return list_.GetTSEBySerialNumber("aa").second; });
  EXPECT_EQ(list_.SerialNumberList(), Paths{"aa"});  // answered during the admission
  // The lookup was started with launch::async; a deferred one would report deferred and not
  // timeout.
  EXPECT_EQ(lookup.wait_for(0s), std::future_status::timeout);
  // Has to come before both get() calls, as the pass is held in the hook until then.
  finish.set_value();
  pass.get();
  EXPECT_NE(lookup.get(), nullptr);
  EXPECT_EQ(list_.Length(), 2U);
}

TEST_F(DetectionPassTest, UnpluggedWhileASessionHoldsItTheSessionEndsByItsTimeout) {
  factory_.Plug("/m/a", Serial("aa"));
  Pass({"/m/a"});
  // The lock request's reference ends with the request, as in the service: nothing but the
  // session holds the device once the pass has removed it.
  ASSERT_EQ(list_.GetTSEBySerialNumber("aa").second->Reserve(50ms), 1);
  factory_.Unplug("/m/a");
  Pass({});
  EXPECT_EQ(list_.GetTSEBySerialNumber("aa").second, nullptr);
  // The session outlives the list entry. When its 50 ms are over it releases the device, and with
  // that the last reference goes and the context is freed.
  ASSERT_TRUE(logs_.WaitFor("Device AA released with token: 1"));
  EXPECT_EQ(logs_.CountContaining("Device AA locking timeout, token: 1"), 1);
  EXPECT_EQ(factory_.LiveContexts(), 0);
}

TEST_F(DetectionPassTest, LockWaitingForAnUnpluggedTSEIsRefusedAtOnce) {
  factory_.Plug("/m/a", Serial("aa"));
  Pass({"/m/a"});
  auto device = list_.GetTSEBySerialNumber("aa").second;
  ASSERT_EQ(device->Reserve(1h), 1);
  // The first session lasts an hour, so this request can only queue; it is the removal that ends
  // its wait.
  auto waiting = std::async(std::launch::async, [&] { return device->Reserve(1h, std::stop_token{}); });
  // The pass may run only once the request is queued, or the test would not cover a waiting
  // request.
  ASSERT_TRUE(test::Eventually([&] { return device->WaitingReservesForTesting() == 1; }));
  factory_.Unplug("/m/a");
  Pass({});
  // Ten seconds is an upper bound for slow machines, far below the hour the session would last.
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::unexpected(ReserveRefusal::DeviceRemoved));
  // Removal refused the waiting request but did not end the first session, so it is released here.
  device->Release();
}

}  // namespace
}  // namespace ornika

namespace ornika {
namespace {

// A stop asked for while a pass (or the admissions at start) admits one TSE ends it before the
// next: the next mount point is never opened. The stop comes where the first TSE is opened, as a
// signal would during its admission.
class DetectionStopTest : public ::testing::Test {
 protected:
  // Both fakes are plugged in, so a pass that went on after the stop would be able to open /m/b.
  DetectionStopTest() {
    fake_.Plug("/m/a", Serial("aa"));
    fake_.Plug("/m/b", Serial("bb"));
  }
  // Opens the fake TSE of `mountpoint`'s last letter, asking for the stop first.
  ContextFactory StoppingFactory() {
    // Going by the last letter lets the same fakes serve real folders: a mount point <root>/a
    // leads to the fake at /m/a.
    return [this, inner = fake_.Factory()](const std::string& mountpoint) {
      // The stop does not cancel the admission under way: aa is still opened and ends in the list.
      quit_.request_stop();
      return inner(std::string("/m/") + mountpoint.back());
    };
  }

  const test::ScopedTimeZone zone_{"UTC"};
  DevicesLogCapture logs_;
  FakeTSEFactory fake_;
  std::stop_source quit_;
};

TEST_F(DetectionStopTest, AStopEndsADetectionPassBetweenTwoTSEs) {
  TSEDeviceList list(StoppingFactory(), logs_.Log(), 20ms);
  list.SetSupportedCustomizationIdentifiers({"NEBK"});
  synchronizeConnectedTSEsWithMountedTSEs(list, {"/m/a", "/m/b"}, test::LocalTime(2024, 6, 1), logs_.Log(),
                                          quit_.get_token());
  EXPECT_EQ(fake_.Opens("/m/a"), 1);
  EXPECT_EQ(fake_.Opens("/m/b"), 0);
  EXPECT_EQ(list.SerialNumberList(), Paths{"aa"});
}

TEST_F(DetectionStopTest, AStopEndsTheAdmissionsAtStartBetweenTwoTSEs) {
  test::DevicesTempDir root;
  // These files make the folders a and b count as TSE mount points in the search at start.
  root.WriteFile("a/TSE_INFO.DAT");
  root.WriteFile("b/TSE_INFO.DAT");
  TSEDeviceList list(StoppingFactory(), logs_.Log(), 20ms);
  // Returns at once, without a pause (an hour) or a pass.
  StartTSEListener(
      list, root.Path(), SupportedFlavors.at("Quandel").supportedCustomizationIdentifiers, quit_.get_token(), 1h,
      [] { return test::LocalTime(2024, 6, 1); }, 0, logs_.Log());
  EXPECT_EQ(fake_.Opens("/m/a"), 1);
  EXPECT_EQ(fake_.Opens("/m/b"), 0);
  EXPECT_EQ(list.SerialNumberList(), Paths{"aa"});
}

}  // namespace
}  // namespace ornika
