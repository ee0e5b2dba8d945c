/*
 * Checks when ServiceHealth tells the service manager that the service is ready, alive or
 * stopping, and how that manager is reached. The fixture replaces time, event loops and notifier:
 * now_ is the clock, posted probes wait in pending_ until RunLoops, and messages are recorded in
 * order. Round ties these together by moving the clock, letting loops and detection act, and only
 * then asking for a watchdog round. The remaining tests cover the interval read from environment
 * values and real datagram sockets that receive the notifier's messages.
 */
#include "app/service_health.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/startup_temp_dir.hpp"

namespace ornika {
namespace {

using std::chrono::milliseconds;

class RecordingNotifier final : public ServiceNotifier {
 public:
  // Stores a copy of the text, as the view need not outlive the call.
  void Notify(std::string_view state) override { messages.emplace_back(state); }
  std::vector<std::string> messages;
};

// The service's health with a clock the test moves, a notifier that records and event loops that
// run their probes only when the test says so.
class ServiceHealthTest : public testing::Test {
 protected:
  // Round moves the clock by half of this, 500 ms.
  static constexpr milliseconds kInterval{1000};

  // The clock callback reads now_ at each call, so changing now_ moves the time health_ sees.
  // notifier_ is declared before health_ because members are initialised in that order.
  ServiceHealthTest() : health_(notifier_, kInterval, [this] { return now_; }) {}

  void Listen(std::size_t loops) {
    // Posting only stores the probe. No loop counts as having answered until RunLoops calls it.
    health_.Listening(loops, [this](const std::function<void(std::size_t)>& probe) { pending_.push_back(probe); });
    loops_ = loops;
  }
  // The loops run what was posted to them, except the stuck one.
  void RunLoops(std::optional<std::size_t> stuck = std::nullopt) {
    for (const auto& probe : pending_) {
      for (std::size_t loop = 0; loop < loops_; ++loop) {
        // An empty optional equals no index, so without a stuck loop each loop runs the probe.
        if (loop != stuck) probe(loop);
      }
    }
    // What the stuck loop missed is dropped, not run later; it recovers by answering a probe
    // posted afterwards.
    pending_.clear();
  }
  // What the detection thread does during a round.
  enum class Detection { Pauses, RunsAPass, BeginsAPass, EndsItsPass };

  // Half an interval on, as the watchdog thread rounds go: the loops run their probes (but the
  // stuck one), the detection thread does its part, then the round.
  bool Round(std::optional<std::size_t> stuckLoop = std::nullopt, Detection detection = Detection::Pauses) {
    now_ += kInterval / 2;
    RunLoops(stuckLoop);
    // BeginsAPass leaves the pass open, so WatchdogRound and the rounds after it see it still
    // running until EndsItsPass.
    if (detection == Detection::RunsAPass || detection == Detection::BeginsAPass) health_.DetectionPassBegins();
    if (detection == Detection::RunsAPass || detection == Detection::EndsItsPass) health_.DetectionPassEnded();
    return health_.WatchdogRound();
  }
  // Takes the object as a parameter because some tests build a ServiceHealth of their own beside
  // health_.
  static void Pass(ServiceHealth& health) {
    health.DetectionPassBegins();
    health.DetectionPassEnded();
  }
  [[nodiscard]] int Count(const std::string& message) const {
    return static_cast<int>(std::count(notifier_->messages.begin(), notifier_->messages.end(), message));
  }

  // Shared with health_, so the tests read the very messages it sends.
  std::shared_ptr<RecordingNotifier> notifier_ = std::make_shared<RecordingNotifier>();
  milliseconds now_{5000};
  ServiceHealth health_;
  std::vector<std::function<void(std::size_t)>> pending_;
  std::size_t loops_ = 0;
};

// Readiness needs both conditions, in either order: after the first of them nothing may have been
// sent.
TEST_F(ServiceHealthTest, ReadyOnceItListensAndTheFirstDetectionPassHasRun) {
  struct Case {
    std::string name;
    bool listenFirst;
  };
  for (const Case& c : {Case{"listening first", true}, Case{"detection first", false}}) {
    SCOPED_TRACE(c.name);
    auto notifier = std::make_shared<RecordingNotifier>();
    ServiceHealth health(notifier, kInterval, [this] { return now_; });
    // These loops drop their probes, which does no harm here as no watchdog round follows.
    const auto listen = [&health] { health.Listening(2, [](const std::function<void(std::size_t)>&) {}); };
    // The first pass begins before either.
    health.DetectionPassBegins();
    if (c.listenFirst) {
      listen();
    } else {
      health.DetectionPassEnded();
    }
    EXPECT_TRUE(notifier->messages.empty());
    if (c.listenFirst) {
      health.DetectionPassEnded();
    } else {
      listen();
    }
    // A further pass and a second Stopping must add nothing: each message is sent once.
    Pass(health);
    health.Stopping();
    health.Stopping();
    EXPECT_EQ(notifier->messages, (std::vector<std::string>{"READY=1", "STOPPING=1"}));
  }
}

TEST_F(ServiceHealthTest, NoPingsBeforeReadiness) {
  Pass(health_);
  // The pass has run but nothing listens yet, so the round sends no ping. Listen then completes
  // the readiness, and the next round pings.
  EXPECT_FALSE(Round());
  Listen(1);
  EXPECT_TRUE(Round());
  EXPECT_EQ(notifier_->messages, (std::vector<std::string>{"READY=1", "WATCHDOG=1"}));
}

// Once the stop has begun, meeting both conditions for readiness must not bring READY=1 after
// STOPPING=1.
TEST_F(ServiceHealthTest, AStopBeforeReadinessNeverReportsReady) {
  health_.Stopping();
  Listen(1);
  Pass(health_);
  EXPECT_EQ(notifier_->messages, std::vector<std::string>{"STOPPING=1"});
}

TEST_F(ServiceHealthTest, WatchdogPingsOnlyWhileEveryLoopAndTheDetectionThreadMakeProgress) {
  Listen(3);
  Pass(health_);
  using D = Detection;
  struct Step {
    std::string name;
    std::optional<std::size_t> stuckLoop;
    Detection detection;
    bool pings;
  };
  // Rounds come every half interval: a part stuck for one round is still within the interval,
  // stuck for two rounds (longer than the interval) it stops the pings. The detection thread's
  // pauses between passes, however long, are no sign of being stuck; a pass that lasts longer
  // than the interval is.
  const Step steps[] = {
      {"all well", std::nullopt, D::RunsAPass, true},
      {"detection pauses", std::nullopt, D::Pauses, true},
      {"detection pauses on", std::nullopt, D::Pauses, true},
      {"detection pauses longer than the interval", std::nullopt, D::Pauses, true},
      {"loop 1 stuck for half an interval", 1, D::Pauses, true},
      {"loop 1 stuck for a whole interval", 1, D::Pauses, true},
      {"loop 1 stuck for longer", 1, D::Pauses, false},
      {"loop 1 stuck still", 1, D::RunsAPass, false},
      {"loop 1 runs again", std::nullopt, D::Pauses, true},
      {"a pass begins", std::nullopt, D::BeginsAPass, true},
      {"the pass takes half an interval", std::nullopt, D::Pauses, true},
      {"the pass takes a whole interval", std::nullopt, D::Pauses, true},
      {"the pass takes longer", std::nullopt, D::Pauses, false},
      {"the pass ends", std::nullopt, D::EndsItsPass, true},
  };
  // The clock starts at 5000 and gains 500 a step. Loop 1 last answers at 7000, so the rounds at
  // 7500 and 8000 still ping, while 8500 is 1500 ms later and does not. The pass begun at 10000
  // likewise passes at 11000, exactly one interval on, and fails at 11500.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const int before = Count("WATCHDOG=1");
    EXPECT_EQ(Round(step.stuckLoop, step.detection), step.pings);
    // The return value and the message must agree: one ping in a round that returns true, none
    // otherwise.
    EXPECT_EQ(Count("WATCHDOG=1") - before, step.pings ? 1 : 0);
  }
}

TEST_F(ServiceHealthTest, NoPingsAfterTheStopBeganOrWithoutAWatchdog) {
  Listen(1);
  Pass(health_);
  EXPECT_TRUE(Round());
  health_.Stopping();
  EXPECT_FALSE(Round());

  auto notifier = std::make_shared<RecordingNotifier>();
  // An interval of zero stands for no watchdog.
  ServiceHealth noWatchdog(notifier, milliseconds::zero(), [this] { return now_; });
  Pass(noWatchdog);
  EXPECT_FALSE(noWatchdog.WatchdogRound());
  // A null notifier stands for no service manager; the calls must still work and the round returns
  // false.
  ServiceHealth noManager(nullptr, kInterval, [this] { return now_; });
  Pass(noManager);
  noManager.Listening(1, [](const std::function<void(std::size_t)>&) {});
  EXPECT_FALSE(noManager.WatchdogRound());
  // noWatchdog was never told that it listens, so not even READY=1 is due.
  EXPECT_TRUE(notifier->messages.empty());
}

TEST_F(ServiceHealthTest, LoopsDetachedWhenServingEndsAreProbedNoMore) {
  Listen(2);
  Pass(health_);
  health_.DetachLoops();
  // With the loops detached, only the detection thread counts, and it is between passes, so the
  // ping is still sent. RunLoops empties pending_ before the watchdog round, so a probe found
  // there afterwards would have been posted by that round.
  EXPECT_TRUE(Round());
  EXPECT_TRUE(pending_.empty());
}

TEST(WatchdogIntervalTest, FromTheEnvironmentForThisProcessOnly) {
  struct Case {
    const char* usec;
    const char* pid;
    long want;  // milliseconds
  };
  // The value is in microseconds and is cut to whole milliseconds: 30000000 gives 30000 and 1500
  // gives 1. A process id, if set, must equal 42, the id passed in below. Anything unset, empty,
  // negative or not purely a number gives 0, meaning no watchdog.
  const Case cases[] = {
      {"30000000", nullptr, 30000}, {"30000000", "42", 30000}, {"30000000", "43", 0}, {"1500", "42", 1},
      {nullptr, nullptr, 0},        {"", nullptr, 0},          {"abc", nullptr, 0},   {"-5", nullptr, 0},
      {"30s", nullptr, 0},          {"30000000", "x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " " + (c.pid ? c.pid : "(unset)"));
    EXPECT_EQ(WatchdogInterval(c.usec, c.pid, 42).count(), c.want);
  }
}

// A datagram socket the test listens on, at a path or under an abstract name.
class NotifySocket {
 public:
  explicit NotifySocket(std::string name) : name_(std::move(name)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name must fit into sun_path, as the copy checks no length. The zeroed structure supplies
    // the terminator after a path.
    std::memcpy(address.sun_path, name_.data(), name_.size());
    // A leading zero byte marks an abstract name on Linux; the "@" is only its written form.
    if (name_[0] == '@') address.sun_path[0] = '\0';
    // Counts exactly the bytes of the name. In an abstract name each byte is significant, so
    // trailing zeros would make it a different address.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0) << name_;
  }
  ~NotifySocket() { ::close(fd_); }
  // The object owns the descriptor, and a copy would close it a second time.
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  std::string Receive() const {
    char buffer[256];
    // Does not block: with nothing queued the result is an empty string and the comparison fails
    // at once. The message must therefore have been sent by the time Notify returns.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::string name_;
  int fd_ = -1;
};

TEST(ServiceNotifierTest, SendsToThePathOrAbstractNameOfNotifySocket) {
  test::TempDir dir;
  // Abstract names are shared across processes, so the process id keeps parallel test runs apart.
  const std::string names[] = {dir.File("notify"), "@ornika-test-notify-" + std::to_string(::getpid())};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const NotifySocket socket(name);
    const auto notifier = NewServiceManagerNotifier(name.c_str());
    ASSERT_NE(notifier, nullptr);
    notifier->Notify("READY=1");
    EXPECT_EQ(socket.Receive(), "READY=1");
  }
  // No address can be made from an unset or empty value, a relative path or an "@" without a name,
  // and the result is then no notifier at all.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/path", "@"}) {
    SCOPED_TRACE(unusable ? unusable : "(unset)");
    EXPECT_EQ(NewServiceManagerNotifier(unusable), nullptr);
  }
}

}  // namespace
}  // namespace ornika
