/*
 * Runs the detection loop on a thread of its own over a temporary mount root and fake TSEs, and
 * judges it by its log, the device list and its progress callback. The fixture owns the root, the
 * log, the factory and the list; a test plugs folders into the root and then starts a
 * ListenerThread on them. Because the loop runs concurrently, tests wait for a log entry or a
 * callback before they assert or change folders again. The last test exercises the interruptible
 * pause by itself, without a loop.
 */
#include "detect/tse_detect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/constants.hpp"
#include "detect/pause.hpp"
#include "support/devices_log_capture.hpp"
#include "support/devices_temp_dir.hpp"
#include "support/devices_time.hpp"
#include "support/fake_tse_context.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::DevicesLogCapture;
using test::DevicesTempDir;
using test::FakeTSEFactory;
using test::FakeTSEIdentity;
using test::LoggedEntry;
using Entries = std::vector<LoggedEntry>;

// Short enough that a folder change is noticed within a few milliseconds of waiting.
constexpr auto kFastRefresh = 1ms;

// Runs the detection loop on a thread of its own; requests its stop and joins on the way out.
class ListenerThread {
 public:
  // The list and the logger are captured by reference and must outlive this object; the strings
  // are copied, and the clock and the callback are moved into the thread. The jthread passes its
  // own stop token to the lambda as the argument quit.
  ListenerThread(TSEDeviceList& list, const std::string& root, const std::string& flavor,
                 std::chrono::nanoseconds refresh, WallClock now, std::int32_t keepAlive, Logger& logger,
                 DetectionProgress progress = {})
      : thread_([&list, root, flavor, refresh, now = std::move(now), keepAlive, &logger, progress = std::move(progress),
                 this](const std::stop_token& quit) {
          StartTSEListener(list, root, SupportedFlavors.at(flavor).supportedCustomizationIdentifiers, quit, refresh,
                           now, keepAlive, logger, progress);
          // Set under the mutex, so that Stop() cannot check the flag, miss this notification and
          // then sleep until its deadline.
          std::lock_guard lock(mu_);
          returned_ = true;
          cv_.notify_all();
        }) {}
  ~ListenerThread() = default;  // the thread's stop is requested, then it is joined
  // The running lambda holds this object's address, so a copy could not take the thread over.
  ListenerThread(const ListenerThread&) = delete;
  ListenerThread& operator=(const ListenerThread&) = delete;

  // Requests the loop's stop and waits (with a deadline) for it to return.
  bool Stop() {
    thread_.request_stop();
    std::unique_lock lock(mu_);
    // True at once if the loop has already returned; false after 10 s, which fails the calling
    // test. The join in the destructor has no such limit.
    return cv_.wait_for(lock, 10s, [&] { return returned_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool returned_ = false;
  std::jthread thread_;  // last: starts once everything above exists
};

// Members are destroyed in reverse order, the list before the factory and the log it was built
// from. Each test's ListenerThread is a local of the test body, so it is joined before any of them
// goes.
class ListenerTest : public ::testing::Test {
 protected:
  FakeTSEIdentity Identity(const std::string& serial, const std::string& identifier = "NEBK") const {
    FakeTSEIdentity identity = test::Serial(serial);
    identity.customizationIdentifier = identifier;
    // One month before the fixture's clock: expired, yet within the three months that are still
    // admitted.
    identity.certificateExpiration = test::LocalTime(2024, 1, 31);
    return identity;
  }
  // A TSE folder with its marker, known to the fake factory under its path.
  std::string PlugFolder(const std::string& name, const FakeTSEIdentity& identity) {
    const std::string path = root_.At(name);
    factory_.Plug(path, identity);
    // Written last: from this moment a running loop can find the folder, and the factory must know
    // its path by then. Missing parent folders are created along with the file.
    root_.WriteFile(name + "/TSE_INFO.DAT");
    return path;
  }

  // First member, so that the zone is set before any local time is computed and dates mean the
  // same on each machine.
  const test::ScopedTimeZone zone_{"UTC"};
  WallClock now_ = [] { return test::LocalTime(2024, 3, 1); };
  DevicesTempDir root_;
  DevicesLogCapture logs_;
  FakeTSEFactory factory_;
  // An operation timeout of an hour keeps timeouts out of these tests.
  TSEDeviceList list_{factory_.Factory(), logs_.Log(), 1h};
};

TEST_F(ListenerTest, AdmitsAtStartThenFollowsFoldersAsTheyComeAndGo) {
  const std::string first = PlugFolder("tse1", Identity("aa"));
  ListenerThread listener(list_, root_.Path(), "Quandel", kFastRefresh, now_, 15, logs_.Log());
  ASSERT_TRUE(logs_.WaitFor("Listen for TSEs"));
  const Entries atStart = {
      {"DEBUG", "Configuring TSE keep-alive with 15s"},
      {"INFO", "TSE added, Serial Number: aa, Path: " + first},
      {"INFO", "Connected TSEs:"},
      {"INFO", "\tSerial Number: aa, Path: " + first},
      {"INFO", "Connected TSEs:"},  // the list printed once more after the start's admissions
      {"INFO", "\tSerial Number: aa, Path: " + first},
      {"DEBUG", "Listen for TSEs"},
  };
  // Compared as a whole: with a refresh of 1 ms further passes may already have run, and a pass
  // that changes nothing must log nothing.
  EXPECT_EQ(logs_.Entries(), atStart);
  EXPECT_EQ(list_.GetSupportedCustomizationIdentifiers(), std::vector<std::string>{"NEBK"});
  EXPECT_EQ(factory_.At(first)->KeepAliveInterval(), 15);

  const std::string second = PlugFolder("tse2", Identity("bb"));
  ASSERT_TRUE(logs_.WaitFor("TSE added, Serial Number: bb, Path: " + second));
  root_.Remove("tse1");
  ASSERT_TRUE(logs_.WaitFor("TSE removed, Serial Number: aa, Path: " + first));
  EXPECT_EQ(list_.SerialNumberList(), std::vector<std::string>{"bb"});

  // A mount root that cannot be listed: a warning per pass, the list as it was.
  const std::string moved = root_.Path() + "-moved";
  std::filesystem::rename(root_.Path(), moved);
  const bool warned = logs_.WaitFor("Failed to retrieve list of connected TSEs, error: ");
  // Renamed back before the assertion, because a failing ASSERT leaves the test at once and the
  // folder would stay under its moved name.
  std::filesystem::rename(moved, root_.Path());
  ASSERT_TRUE(warned);
  // A failed search must not be taken for an empty root, which would have removed bb.
  EXPECT_EQ(list_.SerialNumberList(), std::vector<std::string>{"bb"});
  EXPECT_TRUE(listener.Stop());
}

TEST_F(ListenerTest, TakesTheFlavoursIdentifiersAndTheClocksTime) {
  const std::string torva = PlugFolder("a-torva", Identity("aa", "VOTA"));
  const std::string quandel = PlugFolder("b-quandel", Identity("bb", "NEBK"));
  // Four months after the certificate of this one expired.
  auto expired = Identity("cc", "KL47");
  // Three months on is the end of 31 January 2024, and the clock stands at 1 March, so this one is
  // refused although its identifier KL47 is supported.
  expired.certificateExpiration = test::LocalTime(2023, 10, 31, 23, 59, 59);
  const std::string old = PlugFolder("c-expired", expired);
  // The root is given with a trailing slash; the mount point expected below still has a single
  // one.
  ListenerThread listener(list_, root_.Path() + "/", "Torva", kFastRefresh, now_, 0, logs_.Log());
  ASSERT_TRUE(logs_.WaitFor("Listen for TSEs"));
  EXPECT_TRUE(listener.Stop());
  EXPECT_EQ(list_.GetSupportedCustomizationIdentifiers(), (std::vector<std::string>{"VOTA", "KL47"}));
  EXPECT_EQ(list_.GetTSEMountpoints(), std::vector<std::string>{torva});
  // At least once, not exactly once: later passes may meet the refused folder again before the
  // stop.
  EXPECT_GE(logs_.CountContaining("Unsupported TSE detected, skipped adding TSE: " + quandel), 1);
  EXPECT_GE(logs_.CountContaining("TSE certificate has expired more than 3 months ago, skipped adding TSE: " + old), 1);
  // An interval of 0 leaves the keep-alive unconfigured, so the entry seen with 15 s in the first
  // test is absent.
  EXPECT_EQ(logs_.CountContaining("keep-alive"), 0);
}

TEST_F(ListenerTest, SearchFailingAtStartIsIgnoredAndTheLoopWarnsUntilTheRootAppears) {
  const std::string root = root_.At("not-yet");
  ListenerThread listener(list_, root, "Quandel", kFastRefresh, now_, 0, logs_.Log());
  ASSERT_TRUE(logs_.WaitFor("Failed to retrieve list of connected TSEs, error: "));
  const Entries start = {{"INFO", "Connected TSEs: None"}, {"DEBUG", "Listen for TSEs"}};
  // One copy for all checks, since the loop goes on appending warnings.
  const Entries entries = logs_.Entries();
  // Guards the range of two entries taken next, and shows that the warning came after them: the
  // failure at start itself logs nothing.
  ASSERT_GE(entries.size(), 3U);
  EXPECT_EQ(Entries(entries.begin(), entries.begin() + 2), start);
  // Creates the missing root together with the TSE folder; the same loop must recover without a
  // restart.
  const std::string path = PlugFolder("not-yet/tse", Identity("aa"));
  ASSERT_TRUE(logs_.WaitFor("TSE added, Serial Number: aa, Path: " + path));
  EXPECT_TRUE(listener.Stop());
}

TEST_F(ListenerTest, AStopRequestEndsALongPause) {
  // With an hour between passes, Stop() can only succeed within its 10 s if the request interrupts
  // the pause.
  ListenerThread listener(list_, root_.Path(), "Quandel", 1h, now_, 0, logs_.Log());
  ASSERT_TRUE(logs_.WaitFor("Listen for TSEs"));
  EXPECT_TRUE(listener.Stop());
}

TEST_F(ListenerTest, TellsWhenEachPassBeginsAndEnds) {
  PlugFolder("tse1", Identity("aa"));
  struct Told {
    DetectionStep step;
    std::size_t connected;  // TSEs in the list at that moment
  };
  // Declared before the listener, whose thread uses all three through the callback, so they
  // outlive it.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Told> told;
  ListenerThread listener(list_, root_.Path(), "Quandel", kFastRefresh, now_, 0, logs_.Log(), [&](DetectionStep step) {
    std::lock_guard lock(mu);
    told.push_back({step, list_.Length()});
    cv.notify_all();
  });
  {
    // The block releases the mutex before Stop(): the callback needs it, and a loop blocked there
    // could not return.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return told.size() >= 6; }));
  }
  EXPECT_TRUE(listener.Stop());
  std::lock_guard lock(mu);
  // The admissions at start are the first pass: it ends with the TSE admitted.
  EXPECT_EQ(told[0].step, DetectionStep::PassBegins);
  EXPECT_EQ(told[0].connected, 0U);
  EXPECT_EQ(told[1].step, DetectionStep::PassEnded);
  EXPECT_EQ(told[1].connected, 1U);
  // Even places hold begins and odd ones ends, also for passes told after the sixth entry, so
  // passes never nest or overlap.
  for (std::size_t i = 0; i < told.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(told[i].step, i % 2 == 0 ? DetectionStep::PassBegins : DetectionStep::PassEnded);
  }
}

TEST(PauseTest, EndsByTheDurationOrByTheStopRequest) {
  std::stop_source quit;
  const auto start = std::chrono::steady_clock::now();
  // False means the full duration went by, true that a stop was requested.
  EXPECT_FALSE(PauseUnlessStopped(quit.get_token(), 5ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
  // The request may come before or during the next pause; both must end it long before the hour is
  // over.
  std::thread stopper([&] { quit.request_stop(); });
  EXPECT_TRUE(PauseUnlessStopped(quit.get_token(), 1h));
  stopper.join();
  EXPECT_TRUE(PauseUnlessStopped(quit.get_token(), 1h));  // a stop once requested stays requested
}

}  // namespace
}  // namespace ornika
