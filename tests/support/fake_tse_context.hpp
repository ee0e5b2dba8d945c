// A scriptable stand-in for an opened TSE, for unit tests of everything above the access layer.
//
// A `FakeTSE` is one simulated TSE: its identity, its scripted failures and panics, optional
// hooks that run inside a call (to block it for a concurrency test), and counters of every call.
// Each `Open()` gives a new `FakeTSEContext` on it, as opening the real TSE again would; the
// FakeTSE outlives its contexts, so a test can still read the counters after the code under test
// freed and destroyed the context.
//
// The fake fails the running test loudly (ADD_FAILURE) when the code under test misuses a context:
// any call other than GetMountpoint after Free, Free twice, or two calls overlapping in time on one
// context (the owner must serialise them).
//
// `FakeTSEFactory` maps mount points to FakeTSEs and hands out the `ContextFactory` that opens
// them, so a test can plug, unplug and script TSEs by mount point.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "worm/context.hpp"

namespace ornika::test {

// The calls of a TSEContext that the fake counts and can script.
enum class FakeCall {
  CertificateExpirationDate,
  CustomizationIdentifier,
  Free,
  GetSerialNumber,
  IsDevelopmentFirmware,
  KeepAliveConfigure,
  ReadInfo,
  ReadWormStore,
  SendCommand,
  WriteWormStore,
};
inline constexpr std::size_t kFakeCallCount = 10;

// "ReadInfo", "SendCommand", ... for messages.
const char* FakeCallName(FakeCall call);

struct FakeTSEIdentity {
  std::string serialNumber = "0a1b2c3d";
  std::string customizationIdentifier = "NEBK";
  bool developmentFirmware = false;
  // Far in the future unless a test sets it.
  std::chrono::system_clock::time_point certificateExpiration =
      std::chrono::system_clock::time_point(std::chrono::seconds(4102444800));  // 2100-01-01 UTC
  // The information block that ReadInfo returns.
  Bytes info = Bytes(512, 0x49);
};

// The default identity with `serialNumber`: most tests tell their TSEs apart by that alone.
inline FakeTSEIdentity Serial(std::string serialNumber) {
  FakeTSEIdentity identity;
  identity.serialNumber = std::move(serialNumber);
  return identity;
}

class FakeTSEContext;

class FakeTSE : public std::enable_shared_from_this<FakeTSE> {
 public:
  static std::shared_ptr<FakeTSE> Make(std::string mountpoint, FakeTSEIdentity identity = {});

  [[nodiscard]] const std::string& Mountpoint() const { return mountpoint_; }

  // A new context on this TSE.
  std::unique_ptr<FakeTSEContext> Open();

  // --- Scripting (any thread, any time) ---
  void SetIdentity(FakeTSEIdentity identity);
  [[nodiscard]] FakeTSEIdentity Identity() const;
  // Every later `call` fails with this TSE library code (NewWormError, message "fake failure").
  void Fail(FakeCall call, std::int32_t code);
  // Every later `call` throws Panic with this text (an unrecoverable failure in the library layer).
  void PanicOn(FakeCall call, std::string text);
  // `call` behaves normally again.
  void Heal(FakeCall call);
  // Runs at the start of every later `call`, on the caller's thread, before the result is made;
  // lets a test block a call until it says so. An empty function removes the hook.
  void SetHook(FakeCall call, std::function<void()> hook);

  // --- Counters (any thread) ---
  [[nodiscard]] int Calls(FakeCall call) const;  // over every context of this TSE, Free included
  [[nodiscard]] int Opened() const;              // contexts made by Open
  [[nodiscard]] int Freed() const;               // contexts freed (each once)
  [[nodiscard]] int Live() const { return Opened() - Freed(); }
  // The keep-alive interval of the last successful KeepAliveConfigure, if any.
  [[nodiscard]] std::optional<std::int32_t> KeepAliveInterval() const;
  // Bytes written through WriteWormStore (byte offset = the offset argument), zero elsewhere.
  [[nodiscard]] Bytes Store() const;

 private:
  friend class FakeTSEContext;
  FakeTSE(std::string mountpoint, FakeTSEIdentity identity)
      : mountpoint_(std::move(mountpoint)), identity_(std::move(identity)) {}

  struct Script {
    std::optional<std::int32_t> failCode;
    std::optional<std::string> panicText;
    std::function<void()> hook;
  };
  // Counts the call, runs its hook, then throws or returns the scripted failure (success: go on).
  [[nodiscard]] Result<void> Enter(FakeCall call);
  [[nodiscard]] Result<void> WriteStore(const Bytes& data, std::int32_t offset);
  Result<Bytes> ReadStore(std::int32_t offset, std::int32_t numBlocks) const;
  void NoteFreed();
  void NoteKeepAlive(std::int32_t interval);

  const std::string mountpoint_;
  mutable std::mutex mu_;  // guards everything below
  FakeTSEIdentity identity_;
  Script scripts_[kFakeCallCount];
  int calls_[kFakeCallCount] = {};
  int opened_ = 0;
  int freed_ = 0;
  std::optional<std::int32_t> keepAlive_;
  Bytes store_;
};

class FakeTSEContext final : public TSEContext {
 public:
  explicit FakeTSEContext(std::shared_ptr<FakeTSE> tse) : tse_(std::move(tse)) {}
  ~FakeTSEContext() override = default;
  FakeTSEContext(const FakeTSEContext&) = delete;
  FakeTSEContext& operator=(const FakeTSEContext&) = delete;

  Result<std::chrono::system_clock::time_point> CertificateExpirationDate() override;
  Result<std::string> CustomizationIdentifier() override;
  void Free() override;
  [[nodiscard]] std::string GetMountpoint() const override { return tse_->Mountpoint(); }
  Result<std::string> GetSerialNumber() override;
  Result<bool> IsDevelopmentFirmware() override;
  Result<void> KeepAliveConfigure(std::int32_t interval) override;
  Result<Bytes> ReadInfo() override;
  Result<Bytes> ReadWormStore(std::int32_t offset, std::int32_t numBlocks) override;
  Result<Bytes> SendCommand(const Bytes& cmd) override;
  Result<void> WriteWormStore(const Bytes& data, std::int32_t offset) override;

  [[nodiscard]] bool IsFreed() const { return freed_.load(); }
  [[nodiscard]] const std::shared_ptr<FakeTSE>& Tse() const { return tse_; }

 private:
  class CallScope;
  std::shared_ptr<FakeTSE> tse_;
  std::atomic<bool> freed_{false};
  std::atomic<int> inCall_{0};
};

// Mount point -> FakeTSE. Opening a mount point that has no TSE plugged fails with code 3.
class FakeTSEFactory {
 public:
  FakeTSEFactory();

  // Plugs (or replaces) the TSE at `mountpoint`.
  std::shared_ptr<FakeTSE> Plug(const std::string& mountpoint, FakeTSEIdentity identity = {});
  void Unplug(const std::string& mountpoint);
  [[nodiscard]] std::shared_ptr<FakeTSE> At(const std::string& mountpoint) const;
  // Opening `mountpoint` fails with this code until Heal.
  void FailOpen(const std::string& mountpoint, std::int32_t code);
  void HealOpen(const std::string& mountpoint);
  // Number of times the factory was asked for `mountpoint` (successful or not).
  [[nodiscard]] int Opens(const std::string& mountpoint) const;
  // Contexts opened and not yet freed, over every TSE ever plugged.
  [[nodiscard]] int LiveContexts() const;

  // The factory function; it shares this object's state, so it may outlive the object.
  [[nodiscard]] ContextFactory Factory() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::map<std::string, std::shared_ptr<FakeTSE>> plugged;
    std::map<std::string, std::int32_t> openFailures;
    std::map<std::string, int> opens;
    std::vector<std::shared_ptr<FakeTSE>> everPlugged;
  };
  std::shared_ptr<State> state_;
};

}  // namespace ornika::test
