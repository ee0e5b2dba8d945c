/*
 * Exercises how clients are told apart, how long they are remembered and when a request is held
 * back because too many are active. Most tests use a fixture that registers a client and then asks
 * for the delay, on a clock the test moves and with a sleep that only counts. Two tests use
 * threads: one blocks inside the penalty to show the order of readers and writers, the other
 * checks that the counts stay exact under load.
 */
#include "api/clients_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/memory_log_output.hpp"
#include "support/wait_for.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::WaitFor;
using TimePoint = std::chrono::steady_clock::time_point;

TEST(ClientKeyTest, AddressWithoutPort) {
  struct Case {
    const char* ipPort;
    const char* key;
  };
  // Brackets go only as a pair: "[unclosed:5" loses its port but keeps its bracket. The zone in
  // fe80::1%eth0 stays part of the key.
  const Case cases[] = {
      {"192.168.1.7:50123", "192.168.1.7"},
      {"10.0.0.5:1", "10.0.0.5"},
      {"[fe80::1]:50123", "fe80::1"},
      {"[2001:db8::5]:443", "2001:db8::5"},
      {"[2001:db8::6]:443", "2001:db8::6"},  // shares the first group with the one above, still its own key
      {"[fe80::1%eth0]:8", "fe80::1%eth0"},
      {"nocolon", "nocolon"},
      {"", ""},
      {"[unclosed:5", "[unclosed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipPort);
    EXPECT_EQ(ClientKey(c.ipPort), c.key);
  }
}

// A manager on a clock the test moves, whose penalty sleeps are counted, not slept.
class ClientsManagerTest : public ::testing::Test {
 protected:
  // logger_ can use logOutput_ here because logOutput_ is declared before it.
  ClientsManagerTest() : logger_(test::NewMemoryLogger(Level::Info, logOutput_)) {}

  // Has to be called before Command, since manager_ is null until then. Another call would start
  // over with a manager that knows no clients.
  HTTPClientsManager& Manager(int maxClients = 3) {
    HTTPClientsManager::Options options;
    options.maxClients = maxClients;
    options.clock = [this] { return now_.load(); };
    options.sleep = [this](std::chrono::nanoseconds d) {
      EXPECT_EQ(d, maxClientsTimePenalty);
      sleeps_.fetch_add(1);
    };
    manager_ = std::make_unique<HTTPClientsManager>(std::move(options));
    return *manager_;
  }

  // One command request as the authentication wrapper makes it; true when it was delayed.
  bool Command(const std::string& ipPort, std::size_t tses = 1) {
    // The delay is recognised by the sleep counter going up, so this works only while no other
    // thread sends requests.
    const int before = sleeps_.load();
    // Registering comes first, so a new client already counts in its own check: with room for
    // three, the fourth is delayed on its first request.
    manager_->UpdateLastRequestTime(ipPort);
    manager_->DelayRequestIfTooManyClients(tses);
    return sleeps_.load() > before;
  }

  void Advance(std::chrono::nanoseconds d) { now_ = now_.load() + d; }

  std::vector<std::string> Warnings() const { return test::Messages(*logOutput_); }

  std::shared_ptr<test::MemoryLogOutput> logOutput_ = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger logger_;
  // Atomic because the test with many threads moves the clock while the manager reads it.
  std::atomic<TimePoint> now_{TimePoint(1000h)};
  std::atomic<int> sleeps_{0};
  std::unique_ptr<HTTPClientsManager> manager_;
};

TEST_F(ClientsManagerTest, DelaysEveryClientOnceMoreThanTheTSEsServeAreActive) {
  Manager(3);
  EXPECT_FALSE(Command("10.0.0.1:1000"));
  EXPECT_FALSE(Command("10.0.0.2:1000"));
  EXPECT_FALSE(Command("10.0.0.3:1000"));
  EXPECT_FALSE(Command("10.0.0.3:2000")) << "another port of a known address is the same client";
  EXPECT_TRUE(Command("10.0.0.4:1000")) << "the fourth client is one too many";
  for (const char* earlier : {"10.0.0.1:1000", "10.0.0.2:1001", "10.0.0.3:1000"}) {
    SCOPED_TRACE(earlier);
    EXPECT_TRUE(Command(earlier)) << "clients that were there first are delayed too";
  }
  // Eight commands from six different address and port pairs leave four clients.
  EXPECT_EQ(manager_->ClientsForTesting().size(), 4U);
}

// What a request does before its penalty (leave its TSE's order) is done exactly when it is to
// sleep, just before the sleep, as the wrapper's admission runs it.
TEST_F(ClientsManagerTest, TheStepBeforeThePenaltyRunsOnlyForADelayedRequest) {
  Manager(1);
  const struct {
    const char* ipPort;
    bool delayed;
  } cases[] = {{"10.0.0.1:1", false}, {"10.0.0.1:2", false}, {"10.0.0.2:1", true}, {"10.0.0.1:3", true}};
  // With room for one client, the second address is delayed at once, and after that the first one
  // is too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipPort);
    int before = 0;
    int sleptBefore = -1;
    AdmitRequest(*manager_, c.ipPort, 1, [&] {
      ++before;
      // Had the sleep come first, this would already be the final count and the check below would
      // fail.
      sleptBefore = sleeps_.load();
    });
    EXPECT_EQ(before, c.delayed ? 1 : 0);
    if (c.delayed) {
      EXPECT_EQ(sleptBefore + 1, sleeps_.load()) << "called before the sleep";
    }
  }
}

TEST_F(ClientsManagerTest, LimitGrowsWithTheConnectedTSEs) {
  Manager(3);
  // Three clients for each of two TSEs make room for six. The seventh is too many until a third
  // TSE raises the limit to nine.
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(Command("10.0.0." + std::to_string(i) + ":5", 2));
  }
  EXPECT_TRUE(Command("10.0.0.7:5", 2));
  EXPECT_FALSE(Command("10.0.0.7:5", 3)) << "a third TSE makes room again";
}

TEST_F(ClientsManagerTest, NoTSEConnectedNeverDelaysOrWarns) {
  Manager(3);
  // Three clients for each of 0 TSEs would be a limit of 0, which any client exceeds, so having no
  // TSE must be a case of its own.
  for (int i = 1; i <= 20; ++i) EXPECT_FALSE(Command("10.0.1." + std::to_string(i) + ":5", 0));
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(ClientsManagerTest, IPv6ClientsCountByWholeAddress) {
  Manager(1);
  EXPECT_FALSE(Command("[2001:db8::1]:5000"));
  EXPECT_FALSE(Command("[2001:db8::1]:6000"));
  EXPECT_TRUE(Command("[2001:db8::2]:5000")) << "same first group, different client";
  // An ASSERT, so that the test stops before it indexes a list that is too short.
  ASSERT_EQ(manager_->ClientsForTesting().size(), 2U);
  EXPECT_EQ(manager_->ClientsForTesting()[0].ip, "2001:db8::1");
  EXPECT_EQ(manager_->ClientsForTesting()[1].ip, "2001:db8::2");
}

TEST_F(ClientsManagerTest, ClientIsForgottenExactly600SecondsAfterItsLastCommand) {
  Manager(3);
  for (const char* c : {"10.0.0.1:1", "10.0.0.2:1", "10.0.0.3:1"}) Command(c);
  Advance(100s);
  EXPECT_TRUE(Command("10.0.0.4:1"));

  Advance(500s - 1ns);  // the first three are 1 ns short of 600 s old
  EXPECT_TRUE(Command("10.0.0.4:1"));
  EXPECT_EQ(manager_->ClientsForTesting().size(), 4U);

  Advance(1ns);  // exactly 600 s
  // The first three clients are dropped at this instant, which leaves one client for three places
  // and no delay. The fourth was last seen 1 ns ago.
  EXPECT_FALSE(Command("10.0.0.4:1"));
  ASSERT_EQ(manager_->ClientsForTesting().size(), 1U);
  EXPECT_EQ(manager_->ClientsForTesting()[0].ip, "10.0.0.4");
}

TEST_F(ClientsManagerTest, WarnsAtOnceThenAtMostOncePer600Seconds) {
  Manager(3);
  for (const char* c : {"10.0.0.1:1", "10.0.0.2:1", "10.0.0.3:1"}) Command(c);
  EXPECT_TRUE(Warnings().empty());

  EXPECT_TRUE(Command("10.0.0.4:1"));
  const std::vector<std::string> one = {"Too many POS Clients (supported: 3)"};
  EXPECT_EQ(Warnings(), one);
  ASSERT_EQ(logOutput_->Lines().size(), 1U);
  EXPECT_EQ(test::ParseLogEntry(logOutput_->Lines()[0]).level, "WARN");

  // Keep all four alive; the overload lasts.
  const auto keepBusy = [&] {
    // Each round renews all four clients. Without the one after 300 s they would be forgotten at
    // 600 s and the overload would end.
    for (const char* c : {"10.0.0.1:1", "10.0.0.2:1", "10.0.0.3:1", "10.0.0.4:1"}) EXPECT_TRUE(Command(c));
  };
  Advance(300s);
  keepBusy();
  Advance(300s);  // exactly 600 s since the warning: not yet
  keepBusy();
  EXPECT_EQ(Warnings().size(), 1U);
  // The warning needs more than 600 s, while a client is already forgotten at exactly 600 s.
  Advance(1ns);
  keepBusy();
  EXPECT_EQ(Warnings().size(), 2U);
  EXPECT_EQ(Warnings()[1], "Too many POS Clients (supported: 3)");
}

TEST_F(ClientsManagerTest, PenaltyIsServedUnderTheSharedHoldAndWritersGoFirst) {
  // The first penalty sleep blocks until the test releases it.
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool open = false;
  std::atomic<int> sleeping{0};
  HTTPClientsManager::Options options;
  options.maxClients = 1;
  options.clock = [this] { return now_.load(); };
  options.sleep = [&](std::chrono::nanoseconds) {
    // Counted before the lock is taken, so the test can see that the penalty has begun while the
    // gate is still shut.
    sleeping.fetch_add(1);
    std::unique_lock lock(gateMutex);
    // The predicate lets a sleep that begins after the gate has opened pass straight through.
    gateChanged.wait(lock, [&] { return open; });
  };
  HTTPClientsManager manager(std::move(options));
  // Two clients where one is allowed, so the next call for a delay has to sleep.
  manager.UpdateLastRequestTime("10.0.0.1:1");
  manager.UpdateLastRequestTime("10.0.0.2:1");

  std::thread penalised([&] { manager.DelayRequestIfTooManyClients(1); });
  ASSERT_TRUE(WaitFor([&] { return sleeping.load() == 1; }));

  std::atomic<bool> updated{false};
  std::thread writer([&] {
    manager.UpdateLastRequestTime("10.0.0.3:1");
    updated = true;
  });
  // The writer must be queued before the late reader starts. Otherwise that reader could share the
  // hold of the first one and sleep as well, and the order would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return manager.WaitingWritersForTesting() == 1; }));
  std::thread lateReader([&] { manager.DelayRequestIfTooManyClients(1); });
  ASSERT_TRUE(WaitFor([&] { return manager.WaitingReadersForTesting() == 1; }));
  EXPECT_FALSE(updated.load()) << "the client list changed during a penalty";
  EXPECT_EQ(sleeping.load(), 1) << "a later request overtook the waiting writer";

  {
    // Changed under the mutex, so a sleeper cannot miss the notification between testing open and
    // starting to wait.
    std::lock_guard lock(gateMutex);
    open = true;
  }
  gateChanged.notify_all();
  penalised.join();
  writer.join();
  lateReader.join();
  EXPECT_TRUE(updated.load());
  EXPECT_EQ(manager.ClientsForTesting().size(), 3U);
}

TEST_F(ClientsManagerTest, ManyThreadsCountEachClientOnce) {
  Manager(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // t * 300 is a multiple of 10, so all threads walk through the same ten addresses, with
        // changing ports.
        manager_->UpdateLastRequestTime("10.1.0." + std::to_string((t * 300 + i) % 10) + ":" + std::to_string(i));
        manager_->DelayRequestIfTooManyClients(1);
        // Six steps of 1 ms in each of 8 threads make at most 48 ms, far below the 600 s after
        // which a client is forgotten or a second warning is due.
        if (i % 50 == 0) Advance(1ms);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(manager_->ClientsForTesting().size(), 10U);
  EXPECT_EQ(Warnings().size(), 1U) << "one warning however many threads saw the overload at once";
}

}  // namespace
}  // namespace ornika
