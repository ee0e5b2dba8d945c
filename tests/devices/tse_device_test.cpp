#include "devices/tse_device.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/panic.hpp"
#include "support/devices_log_capture.hpp"
#include "support/fake_tse_context.hpp"
#include "worm/error.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::DevicesLogCapture;
using test::Eventually;
using test::FakeCall;
using test::FakeTSE;
using test::LoggedEntry;

constexpr auto kNever = 1h;    // a time-out that no test waits for
constexpr auto kShort = 20ms;  // a time-out that a test waits for

// A gate that a fake's hook waits at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitForArrivals(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

class TSEDeviceTest : public ::testing::Test {
 protected:
  std::shared_ptr<TSEDevice> MakeDevice(std::chrono::nanoseconds operationTimeout = kNever,
                                        const std::string& serial = "0a1b2c3d") {
    tse_ = FakeTSE::Make("/media/tse1", {.serialNumber = serial});
    return std::make_shared<TSEDevice>(tse_->Open(), serial, logs_.Log(), operationTimeout);
  }

  DevicesLogCapture logs_;
  std::shared_ptr<FakeTSE> tse_;
};

TEST_F(TSEDeviceTest, TokensCountPerDeviceAndReleaseLogsOnceThenComplains) {
  auto device = MakeDevice();
  auto other = std::make_shared<TSEDevice>(FakeTSE::Make("/media/tse2")->Open(), "ff00", logs_.Log());
  EXPECT_EQ(device->LockToken(), 0);
  EXPECT_FALSE(device->IsTSELocked());

  EXPECT_EQ(device->Reserve(30s), 1);
  EXPECT_TRUE(device->IsTSELocked());
  device->Release();
  EXPECT_FALSE(device->IsTSELocked());
  EXPECT_EQ(device->LockToken(), 1);  // kept after the release
  device->Release();                  // twice: complains, changes nothing
  EXPECT_EQ(device->LockToken(), 1);
  EXPECT_EQ(device->Reserve(1500ms), 2);
  EXPECT_EQ(other->Reserve(30s), 1);  // each device counts its own sessions
  device->Release();
  other->Release();

  const std::vector<LoggedEntry> want = {
      {"DEBUG", "Device 0A1B2C3D locked with token: 1, for 30s"},
      {"DEBUG", "Device 0A1B2C3D released with token: 1"},
      {"INFO", "Releae was called on an unlocked TSE"},
      {"DEBUG", "Device 0A1B2C3D locked with token: 2, for 1.5s"},
      {"DEBUG", "Device FF00 locked with token: 1, for 30s"},
      {"DEBUG", "Device 0A1B2C3D released with token: 2"},
      {"DEBUG", "Device FF00 released with token: 1"},
  };
  EXPECT_EQ(logs_.Entries(), want);
}

TEST_F(TSEDeviceTest, SecondReserveWaitsUntilTheSessionIsReleased) {
  auto device = MakeDevice();
  ASSERT_EQ(device->Reserve(kNever), 1);
  auto second = std::async(std::launch::async, [&] { return device->Reserve(kNever); });
  ASSERT_TRUE(Eventually([&] { return device->LockWaiters() == 1; }));
  // While it waits, the holder's operations and its release go on.
  ASSERT_TRUE(device->SendCommand(Bytes{1, 2}).has_value());
  EXPECT_EQ(second.wait_for(0s), std::future_status::timeout);
  device->Release();
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(device->LockWaiters(), 0U);
  EXPECT_TRUE(device->IsTSELocked());
  device->Release();
}

TEST_F(TSEDeviceTest, SessionWithoutOperationEndsByItsTimeoutAndLetsAWaiterIn) {
  auto device = MakeDevice();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(device->Reserve(kShort), 1);
  auto second = std::async(std::launch::async, [&] { return device->Reserve(kNever); });
  EXPECT_EQ(second.get(), 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kShort);
  device->Release();
  const std::vector<LoggedEntry> want = {
      {"DEBUG", "Device 0A1B2C3D locked with token: 1, for 20ms"},
      {"ERROR", "Device 0A1B2C3D locking timeout, token: 1"},
      {"DEBUG", "Device 0A1B2C3D released with token: 1"},
      {"DEBUG", "Device 0A1B2C3D locked with token: 2, for 1h0m0s"},
      {"DEBUG", "Device 0A1B2C3D released with token: 2"},
  };
  EXPECT_EQ(logs_.Entries(), want);
}

// Each forwarding operation, whatever its outcome, re-arms the session's time-out with the
// device's operation time-out: a session reserved "for ever" then ends shortly after it.
TEST_F(TSEDeviceTest, EveryOperationRearmsTheTimeoutWhateverItsOutcome) {
  struct Op {
    const char* name;
    FakeCall call;
    std::function<bool(TSEDevice&)> run;  // true when the operation succeeded
  };
  const Op ops[] = {
      {"SendCommand", FakeCall::SendCommand, [](TSEDevice& d) { return d.SendCommand(Bytes{9}).has_value(); }},
      {"ReadInfo", FakeCall::ReadInfo, [](TSEDevice& d) { return d.ReadInfo().has_value(); }},
      {"ReadWormStore", FakeCall::ReadWormStore, [](TSEDevice& d) { return d.ReadWormStore(0, 1).has_value(); }},
      {"WriteWormStore", FakeCall::WriteWormStore,
       [](TSEDevice& d) { return d.WriteWormStore(Bytes(512), 0).has_value(); }},
  };
  enum class Outcome { Success, Failure, Panic };
  for (const auto& op : ops) {
    for (Outcome outcome : {Outcome::Success, Outcome::Failure, Outcome::Panic}) {
      SCOPED_TRACE(std::string(op.name) + " outcome " + std::to_string(static_cast<int>(outcome)));
      logs_.Clear();
      auto device = MakeDevice(kShort);
      if (outcome == Outcome::Failure) tse_->Fail(op.call, 5);
      if (outcome == Outcome::Panic) tse_->PanicOn(op.call, "library blew up");
      ASSERT_EQ(device->Reserve(kNever), 1);
      if (outcome == Outcome::Panic) {
        EXPECT_THROW(op.run(*device), Panic);
      } else {
        EXPECT_EQ(op.run(*device), outcome == Outcome::Success);
      }
      ASSERT_TRUE(logs_.WaitFor("released with token: 1"));
      EXPECT_FALSE(device->IsTSELocked());
      EXPECT_FALSE(device->IsDead());
      const std::vector<LoggedEntry> want = {
          {"DEBUG", "Device 0A1B2C3D locked with token: 1, for 1h0m0s"},
          {"DEBUG", "Device 0A1B2C3D lock restarted with token: 1, for 20ms"},
          {"ERROR", "Device 0A1B2C3D locking timeout, token: 1"},
          {"DEBUG", "Device 0A1B2C3D released with token: 1"},
      };
      EXPECT_EQ(logs_.Entries(), want);
      EXPECT_EQ(tse_->Calls(op.call), 1);
    }
  }
}

TEST_F(TSEDeviceTest, OperationsPassArgumentsAndResultsUnchanged) {
  auto device = MakeDevice();
  const Bytes command{0x01, 0xff, 0x00, 0x7f};
  EXPECT_EQ(device->SendCommand(command).value(), command);  // the fake echoes
  EXPECT_EQ(device->ReadInfo().value(), tse_->Identity().info);
  Bytes block(512);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  EXPECT_TRUE(device->WriteWormStore(block, 1024));
  const auto read = device->ReadWormStore(1024, 2);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1024U);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), read->begin()));
  tse_->Fail(FakeCall::ReadWormStore, 17);
  const auto failed = device->ReadWormStore(0, 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().LibraryCode(), 17);
}

TEST_F(TSEDeviceTest, OperationOnAnUnlockedDeviceComplainsAndIsCarriedOut) {
  auto device = MakeDevice(kShort);
  EXPECT_TRUE(device->ReadInfo().has_value());
  const std::vector<LoggedEntry> want = {
      {"ERROR", "Cannot stop a non initializated timer"},
      {"DEBUG", "Device 0A1B2C3D lock restarted with token: 0, for 20ms"},
  };
  EXPECT_EQ(logs_.Entries(), want);
  EXPECT_EQ(tse_->Calls(FakeCall::ReadInfo), 1);
}

// An operation that passed its token check just before its session timed out re-arms nothing
// that a later session would inherit: the next session lasts its full time-out.
TEST_F(TSEDeviceTest, LateOperationDoesNotShortenTheNextSession) {
  auto device = MakeDevice(kShort);
  ASSERT_EQ(device->Reserve(kShort), 1);
  ASSERT_TRUE(logs_.WaitFor("released with token: 1"));
  ASSERT_TRUE(device->SendCommand(Bytes{1}).has_value());  // the late operation
  constexpr auto kNextSession = 300ms;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(device->Reserve(kNextSession), 2);
  ASSERT_TRUE(logs_.WaitFor("released with token: 2"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, kNextSession);
  EXPECT_EQ(logs_.CountContaining("locking timeout"), 2);
}

// A time-out that comes due while an operation runs does not end the session when the operation
// re-armed it, even if the firing had already begun: the session ends one operation time-out
// after the operation, once.
TEST_F(TSEDeviceTest, TimeoutDueDuringAnOperationYieldsToTheRearm) {
  auto device = MakeDevice(kNever);
  Gate gate;
  tse_->SetHook(FakeCall::ReadInfo, [&] { gate.Wait(); });
  const auto reserved = std::chrono::steady_clock::now();
  ASSERT_EQ(device->Reserve(kShort), 1);
  // DoDeathCheck holds the device's lock without stopping the time-out, so the firing begins
  // and then waits; the forwarding operation queued behind it stops and re-arms the time-out.
  auto check = std::async(std::launch::async, [&] { return device->DoDeathCheck(); });
  ASSERT_TRUE(gate.WaitForArrivals(1));
  auto operation = std::async(std::launch::async, [&] { return device->SendCommand(Bytes{1}); });
  ASSERT_TRUE(Eventually([&] { return std::chrono::steady_clock::now() - reserved > 2 * kShort; }));
  gate.Open();
  EXPECT_FALSE(check.get());
  EXPECT_TRUE(operation.get().has_value());
  // Whichever took the lock first, the session was either timed out before the operation (the
  // operation then ran unlocked) or lives on with the operation's long time-out: never both.
  if (device->IsTSELocked()) {
    device->Release();
    EXPECT_EQ(logs_.CountContaining("locking timeout"), 0);
  } else {
    EXPECT_EQ(logs_.CountContaining("locking timeout"), 1);
    EXPECT_EQ(logs_.CountContaining("Cannot stop a non initializated timer"), 1);
  }
  EXPECT_EQ(logs_.CountContaining("released with token: 1"), 1);
  EXPECT_EQ(logs_.CountContaining("Releae was called"), 0);
}

TEST_F(TSEDeviceTest, OnlyTheInputOutputErrorMarksTheDeviceDead) {
  struct Case {
    std::int32_t code;  // 0: success
    bool dead;
  };
  const Case cases[] = {{0, false}, {1, false}, {2, false}, {4, false}, {-3, false}, {3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    auto device = MakeDevice();
    if (c.code != 0) tse_->Fail(FakeCall::WriteWormStore, c.code);
    const Result<void> written = device->WriteWormStore(Bytes(512), 0);
    EXPECT_EQ(written ? 0 : written.error().LibraryCode().value_or(0), c.code);
    EXPECT_EQ(device->IsDead(), c.dead);
    tse_->Heal(FakeCall::WriteWormStore);
    // Once dead, always dead, even though the TSE answers again.
    EXPECT_EQ(device->DoDeathCheck(), c.dead);
    EXPECT_EQ(device->IsDead(), c.dead);
  }
}

TEST_F(TSEDeviceTest, DeathCheckReadsTheInfoAndLeavesTheSessionAsItWas) {
  auto device = MakeDevice(kShort);
  ASSERT_EQ(device->Reserve(kNever), 1);
  logs_.Clear();
  EXPECT_FALSE(device->DoDeathCheck());
  EXPECT_EQ(tse_->Calls(FakeCall::ReadInfo), 1);
  EXPECT_TRUE(device->IsTSELocked());
  EXPECT_EQ(device->LockToken(), 1);
  EXPECT_TRUE(logs_.Entries().empty());  // neither stopped nor restarted the time-out
  tse_->Fail(FakeCall::ReadInfo, WormErrorIO);
  EXPECT_TRUE(device->DoDeathCheck());
  EXPECT_TRUE(device->IsTSELocked());
  device->Release();
}

TEST_F(TSEDeviceTest, RemovalWaitsForTheRunningOperationAndShutsOutLaterOnes) {
  auto device = MakeDevice(kNever);
  Gate gate;
  tse_->SetHook(FakeCall::SendCommand, [&] { gate.Wait(); });
  ASSERT_EQ(device->Reserve(kNever), 1);
  auto running = std::async(std::launch::async, [&] { return device->SendCommand(Bytes{4, 2}); });
  ASSERT_TRUE(gate.WaitForArrivals(1));
  auto removal = std::async(std::launch::async, [&] { device->Remove(); });
  EXPECT_EQ(removal.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(tse_->Freed(), 0);
  gate.Open();
  EXPECT_EQ(running.get().value(), (Bytes{4, 2}));
  removal.get();
  EXPECT_EQ(tse_->Freed(), 1);

  // Every later call fails as an input/output error would, without reaching the freed context.
  const auto command = device->SendCommand(Bytes{1});
  ASSERT_FALSE(command.has_value());
  EXPECT_EQ(command.error().LibraryCode(), WormErrorIO);
  EXPECT_EQ(command.error().Text(), "TSE removed (error: 3)");
  EXPECT_EQ(device->ReadInfo().error().LibraryCode(), WormErrorIO);
  EXPECT_EQ(device->ReadWormStore(0, 1).error().LibraryCode(), WormErrorIO);
  EXPECT_EQ(device->WriteWormStore(Bytes(512), 0).error().LibraryCode(), WormErrorIO);
  EXPECT_TRUE(device->DoDeathCheck());
  EXPECT_EQ(tse_->Calls(FakeCall::SendCommand), 1);
  EXPECT_EQ(tse_->Calls(FakeCall::ReadInfo), 0);
  // The session goes on until it is released; the device frees nothing twice.
  EXPECT_TRUE(device->IsTSELocked());
  device->Release();
  device->Remove();
  device.reset();
  EXPECT_EQ(tse_->Freed(), 1);
}

TEST_F(TSEDeviceTest, LockRequestsOnARemovedDeviceAreRefusedAtOnce) {
  auto device = MakeDevice(kNever);
  ASSERT_EQ(device->Reserve(kNever), 1);
  std::vector<std::future<std::expected<std::int32_t, ReserveRefusal>>> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] { return device->Reserve(kNever, std::stop_token{}); }));
  }
  ASSERT_TRUE(Eventually([&] { return device->WaitingReservesForTesting() == 2; }));
  // Taken out of the registry while a call runs: the waiters do not wait for that call either.
  Gate gate;
  tse_->SetHook(FakeCall::ReadInfo, [&] { gate.Wait(); });
  auto running = std::async(std::launch::async, [&] { return device->ReadInfo(); });
  ASSERT_TRUE(gate.WaitForArrivals(1));
  device->Retire();
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(w.get(), std::unexpected(ReserveRefusal::DeviceRemoved));
  }
  gate.Open();
  running.get();
  // A lock that comes later is refused as well; the old session is untouched and ends as usual.
  EXPECT_EQ(device->Reserve(kNever, std::stop_token{}), std::unexpected(ReserveRefusal::DeviceRemoved));
  EXPECT_EQ(device->LockToken(), 1);
  EXPECT_TRUE(device->IsTSELocked());
  device->Release();
  EXPECT_EQ(device->Reserve(kNever, std::stop_token{}), std::unexpected(ReserveRefusal::DeviceRemoved));
  EXPECT_FALSE(device->IsTSELocked());
}

TEST_F(TSEDeviceTest, LockRequestWhoseClientGoesAwayStopsWaitingAndNeverTakesTheTSE) {
  auto device = MakeDevice(kNever);
  ASSERT_EQ(device->Reserve(kNever), 1);
  std::stop_source clientGone;
  auto abandoned = std::async(std::launch::async, [&] { return device->Reserve(kNever, clientGone.get_token()); });
  auto patient = std::async(std::launch::async, [&] { return device->Reserve(kNever, std::stop_token{}); });
  ASSERT_TRUE(Eventually([&] { return device->WaitingReservesForTesting() == 2; }));
  clientGone.request_stop();
  ASSERT_EQ(abandoned.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(abandoned.get(), std::unexpected(ReserveRefusal::Cancelled));
  EXPECT_EQ(device->WaitingReservesForTesting(), 1);
  // The next lock after the unlock is granted at once, with the next token.
  device->Release();
  EXPECT_EQ(patient.get(), 2);
  device->Release();
  // A cancellation requested before the call refuses at once too, even with the TSE free.
  std::stop_source gone;
  gone.request_stop();
  EXPECT_EQ(device->Reserve(kNever, gone.get_token()), std::unexpected(ReserveRefusal::Cancelled));
  EXPECT_EQ(device->LockToken(), 2);
  EXPECT_FALSE(device->IsTSELocked());
}

TEST_F(TSEDeviceTest, SessionOperationsCheckTheTokenUnderTheHoldThatRunsThem) {
  // The session a request checked lapses, and another lock takes the TSE, before the request's
  // operation runs: the operation must neither run nor touch the new session.
  auto device = MakeDevice(kNever);
  ASSERT_EQ(device->Reserve(kNever), 1);
  device->Release();  // the lapse
  ASSERT_EQ(device->Reserve(kNever), 2);
  const std::uint64_t wakeUps = device->TimerWakeUpsForTesting();

  struct Case {
    const char* name;
    std::function<std::optional<SessionMismatch>(std::int32_t)> run;
  };
  auto mismatchOf = [](const auto& outcome) -> std::optional<SessionMismatch> {
    if (outcome) return std::nullopt;
    return outcome.error();
  };
  const Case cases[] = {
      {"sendCommand", [&](std::int32_t t) { return mismatchOf(device->SendCommandInSession(t, Bytes{1})); }},
      {"readInfo", [&](std::int32_t t) { return mismatchOf(device->ReadInfoInSession(t)); }},
      {"readWormStore", [&](std::int32_t t) { return mismatchOf(device->ReadWormStoreInSession(t, 0, 1)); }},
      {"writeWormStore", [&](std::int32_t t) { return mismatchOf(device->WriteWormStoreInSession(t, Bytes{1}, 0)); }},
      {"unlock", [&](std::int32_t t) { return mismatchOf(device->ReleaseSession(t)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mismatch = c.run(1);
    ASSERT_TRUE(mismatch.has_value());
    EXPECT_EQ(mismatch->kind, SessionMismatch::Kind::InvalidToken);
    EXPECT_EQ(mismatch->validToken, 2);
    EXPECT_TRUE(device->IsTSELocked());
    EXPECT_EQ(device->LockToken(), 2);
  }
  EXPECT_EQ(tse_->Calls(FakeCall::SendCommand) + tse_->Calls(FakeCall::ReadInfo) +
                tse_->Calls(FakeCall::ReadWormStore) + tse_->Calls(FakeCall::WriteWormStore),
            0);
  EXPECT_EQ(logs_.CountContaining("lock restarted"), 0);
  EXPECT_LE(device->TimerWakeUpsForTesting(), wakeUps + 1);

  // The current token runs; once its session ended, the same token is "not locked".
  EXPECT_EQ(device->SendCommandInSession(2, Bytes{7}).value().value(), (Bytes{7}));
  ASSERT_TRUE(device->ReleaseSession(2).has_value());
  const auto late = device->ReadInfoInSession(2);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, SessionMismatch::Kind::NotLocked);
  EXPECT_EQ(tse_->Calls(FakeCall::ReadInfo), 0);
}

TEST_F(TSEDeviceTest, DevicesSharingACounterNeverRepeatATokenAndStartWhereItStands) {
  auto counter = std::make_shared<SessionCounter>();
  auto first = std::make_shared<TSEDevice>(FakeTSE::Make("/media/a")->Open(), "ab", logs_.Log(), kNever, counter);
  ASSERT_EQ(first->Reserve(kNever), 1);
  first->Release();
  ASSERT_EQ(first->Reserve(kNever), 2);
  // The re-admitted device: its token stands where the counter stands, so the old session's token
  // reads as a session that is over, and its first lock goes on counting.
  auto second = std::make_shared<TSEDevice>(FakeTSE::Make("/media/a")->Open(), "ab", logs_.Log(), kNever, counter);
  EXPECT_EQ(second->LockToken(), 2);
  EXPECT_FALSE(second->IsTSELocked());
  EXPECT_EQ(second->Reserve(kNever), 3);
  first->Release();
  EXPECT_EQ(first->Reserve(kNever), 4);  // an old device that a request still holds
  EXPECT_EQ(second->LockToken(), 3);
  first->Release();
  second->Release();
}

TEST_F(TSEDeviceTest, DeviceWhoseTimerThreadCannotStartIsNotMadeAndItsContextIsFreed) {
  tse_ = FakeTSE::Make("/media/tse1");
  const SessionTimer::ThreadStarter failing = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_THROW(TSEDevice(tse_->Open(), "ab", logs_.Log(), kNever, nullptr, failing), std::system_error);
  EXPECT_EQ(tse_->Freed(), 1);
  EXPECT_EQ(tse_->Live(), 0);
}

TEST_F(TSEDeviceTest, ReserveThatFailsAfterTheGrantLeavesTheDeviceAsItFoundIt) {
  // A logger whose output throws at the lock's debug line: the lock fails, and neither the lock
  // nor a session without its time-out stays behind.
  auto device = MakeDevice(kNever);
  logs_.ThrowOnMessagesContaining("locked with token");
  EXPECT_ANY_THROW(device->Reserve(kNever));
  logs_.ThrowOnMessagesContaining("");
  EXPECT_FALSE(device->IsTSELocked());
  EXPECT_EQ(device->LockToken(), 0);
  auto next = std::async(std::launch::async, [&] { return device->Reserve(kNever); });
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(next.get(), 2);  // the failed lock's token is spent, never handed out twice
  device->Release();
}

TEST_F(TSEDeviceTest, DestroyedWhileASessionHoldsItFreesTheContextOnce) {
  auto device = MakeDevice(kShort);
  ASSERT_EQ(device->Reserve(kShort), 1);
  device.reset();
  EXPECT_EQ(tse_->Freed(), 1);
  EXPECT_EQ(tse_->Live(), 0);
}

}  // namespace
}  // namespace ornika
