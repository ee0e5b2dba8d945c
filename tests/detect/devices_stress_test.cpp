// Stress for the registry and its devices, meant for ThreadSanitizer: request threads look
// devices up, lock them, run operations and release them (or let the session time out) while the
// detection thread removes and re-admits the same TSEs, marks them dead and admits duplicates.
// The fake contexts fail the test on any call into a freed context and on overlapping calls.
// Bounded in passes and time; ends by itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "detect/tse_detect.hpp"
#include "support/fake_tse_context.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::FakeCall;
using test::FakeTSEFactory;

constexpr int kMaxPasses = 400;
constexpr auto kMaxDuration = 4s;
constexpr int kRequestThreads = 6;
constexpr auto kOperationTimeout = 2ms;
// The detection thread's cadence between passes, like its refresh time, only much shorter.
constexpr auto kPassCadence = 500us;
constexpr auto kWatchdog = 120s;  // far beyond any run; reaching it means a deadlock

const std::vector<std::string> kSerials = {"aa", "bb", "cc", "dd"};

std::string MountOf(std::size_t i) { return "/m/" + std::to_string(i); }

// Every token handed out, per serial number: a token must never be handed out twice, not across
// removals and re-admissions either.
class TokensSeen {
 public:
  bool IsNew(const std::string& serial, std::int32_t token) {
    std::lock_guard lock(mu_);
    return seen_[serial].insert(token).second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::set<std::int32_t>> seen_;
};

// One request thread: lookups, sessions and operations on random devices, until told to stop.
void Requests(TSEDeviceList& list, const std::atomic<bool>& stop, unsigned seed, std::atomic<long>& operations,
              TokensSeen& tokens) {
  std::mt19937 random(seed);
  while (!stop.load()) {
    const std::string& serial = kSerials[random() % kSerials.size()];
    const auto device = list.GetTSEBySerialNumber(serial).second;
    if (!device) {
      std::this_thread::yield();
      continue;
    }
    const std::int32_t before = device->LockToken();
    const auto reserved = device->Reserve(std::chrono::milliseconds(1 + random() % 3), std::stop_token{});
    if (!reserved) {
      EXPECT_EQ(reserved.error(), ReserveRefusal::DeviceRemoved);
      continue;
    }
    const std::int32_t token = *reserved;
    EXPECT_GT(token, before);
    EXPECT_TRUE(tokens.IsNew(serial, token)) << serial << " token " << token << " handed out twice";
    // Now and then an operation under the token check; the session may have lapsed meanwhile.
    if (random() % 2 == 0) (void)device->ReadInfoInSession(token);
    const int count = static_cast<int>(random() % 4);
    for (int i = 0; i < count; ++i) {
      std::optional<Error> err;
      switch (random() % 4) {
        case 0: {
          const auto r = device->SendCommand(Bytes{1, 2});
          if (r) {
            EXPECT_EQ(*r, (Bytes{1, 2}));
          }
          if (!r) err = r.error();
          break;
        }
        case 1: {
          const auto r = device->ReadWormStore(0, 1);
          if (r) {
            EXPECT_EQ(r->size(), 512U);
          }
          if (!r) err = r.error();
          break;
        }
        case 2: {
          const auto r = device->WriteWormStore(Bytes(512, 7), 0);
          if (!r) err = r.error();
          break;
        }
        default: {
          const auto r = device->ReadInfo();
          if (!r) err = r.error();
        }
      }
      if (err) {
        EXPECT_EQ(err->LibraryCode(), WormErrorIO) << err->Text();
      }
      (void)device->IsTSELocked();
      ++operations;
    }
    if (random() % 3 != 0) device->Release();  // otherwise the session times out
  }
}

TEST(DevicesStressTest, SessionsOperationsAndPassesRaceWithoutFaults) {
  FakeTSEFactory factory;
  std::vector<std::shared_ptr<test::FakeTSE>> tses;
  for (std::size_t i = 0; i < kSerials.size(); ++i) {
    tses.push_back(factory.Plug(MountOf(i), test::Serial(kSerials[i])));
  }
  {
    // A second mount point with the first TSE's serial number: admissions meet a duplicate and
    // run death checks on the existing device while sessions use it.
    tses.push_back(factory.Plug(MountOf(kSerials.size()), test::Serial(kSerials[0])));
  }
  Logger quiet;  // discards: the log is not what is tested here
  auto list = std::make_unique<TSEDeviceList>(factory.Factory(), quiet, kOperationTimeout);
  list->SetSupportedCustomizationIdentifiers({"NEBK"});

  std::atomic<bool> stop{false};
  std::atomic<long> operations{0};
  TokensSeen tokens;
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequestThreads; ++i) {
    requests.emplace_back([&, i] { Requests(*list, stop, static_cast<unsigned>(i + 1), operations, tokens); });
  }

  auto detection = std::async(std::launch::async, [&] {
    std::mt19937 random(99);
    const auto deadline = std::chrono::steady_clock::now() + kMaxDuration;
    int passes = 0;
    for (; passes < kMaxPasses && std::chrono::steady_clock::now() < deadline; ++passes) {
      std::vector<std::string> mounted;
      for (std::size_t i = 0; i < tses.size(); ++i) {
        if (random() % 4 != 0) mounted.push_back(MountOf(i));
      }
      // Now and then a TSE stops answering (its operations fail with the I/O error) or heals.
      auto& tse = tses[random() % tses.size()];
      if (random() % 2 == 0) {
        tse->Fail(FakeCall::SendCommand, WormErrorIO);
        tse->Fail(FakeCall::ReadInfo, WormErrorIO);
      } else {
        tse->Heal(FakeCall::SendCommand);
        tse->Heal(FakeCall::ReadInfo);
      }
      synchronizeConnectedTSEsWithMountedTSEs(*list, mounted, std::chrono::system_clock::now(), quiet);
      std::this_thread::sleep_for(kPassCadence);
    }
    stop.store(true);
    return passes;
  });

  if (detection.wait_for(kWatchdog) != std::future_status::ready) {
    std::fprintf(stderr, "devices stress: no progress within the watchdog time, deadlock suspected\n");
    std::abort();
  }
  const int passes = detection.get();
  for (auto& thread : requests) thread.join();
  list.reset();

  EXPECT_GT(passes, 0);
  EXPECT_GT(operations.load(), 0);
  EXPECT_EQ(factory.LiveContexts(), 0);  // every context freed, each once
  std::printf("devices stress: %d passes, %ld operations\n", passes, operations.load());
}

}  // namespace
}  // namespace ornika
