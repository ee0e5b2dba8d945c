/*
 * Implements TSE contexts whose results are scripted by a test. A context call opens a CallScope,
 * which reports misuse, then passes through FakeTSE::Enter, which counts it and applies the
 * script, and only then touches the identity or the store. Contexts share their FakeTSE through a
 * shared_ptr, so counters and stored bytes outlast them. The factory keeps its own state under a
 * separate mutex; where both locks are held, the factory's is taken first and the FakeTSE's
 * second.
 */
#include "fake_tse_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "common/panic.hpp"
#include "worm/error.hpp"

namespace ornika::test {

namespace {

// ReadStore counts in blocks of this many bytes, while its offset is in bytes.
constexpr std::size_t kBlockSize = 512;

// Turns a call into its slot in scripts_, calls_ and the name table, which relies on the
// enumerators being numbered from 0 without gaps.
std::size_t Index(FakeCall call) { return static_cast<std::size_t>(call); }

}  // namespace

const char* FakeCallName(FakeCall call) {
  // The order must match the enumerators of FakeCall: the value is used as the index, so an entry
  // out of place would give wrong names in failure messages.
  static const char* const names[kFakeCallCount] = {
      "CertificateExpirationDate",
      "CustomizationIdentifier",
      "Free",
      "GetSerialNumber",
      "IsDevelopmentFirmware",
      "KeepAliveConfigure",
      "ReadInfo",
      "ReadWormStore",
      "SendCommand",
      "WriteWormStore",
  };
  return names[Index(call)];
}

// ---------------------------------------------------------------------------------- FakeTSE

std::shared_ptr<FakeTSE> FakeTSE::Make(std::string mountpoint, FakeTSEIdentity identity) {
  // The constructor is private, so std::make_shared could not call it. Creating the object under a
  // shared_ptr here is also what lets Open use shared_from_this.
  return std::shared_ptr<FakeTSE>(new FakeTSE(std::move(mountpoint), std::move(identity)));
}

std::unique_ptr<FakeTSEContext> FakeTSE::Open() {
  {
    std::lock_guard lock(mu_);
    ++opened_;
  }
  // The context becomes a co-owner, so the FakeTSE stays alive while a context exists, even after
  // it is unplugged from the factory.
  return std::make_unique<FakeTSEContext>(shared_from_this());
}

void FakeTSE::SetIdentity(FakeTSEIdentity identity) {
  std::lock_guard lock(mu_);
  identity_ = std::move(identity);
}

FakeTSEIdentity FakeTSE::Identity() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so a caller never sees an identity half replaced by
  // SetIdentity.
  return identity_;
}

void FakeTSE::Fail(FakeCall call, std::int32_t code) {
  std::lock_guard lock(mu_);
  scripts_[Index(call)].failCode = code;
  // A failure code and a panic exclude each other: the one scripted last wins, and a hook is left
  // in place.
  scripts_[Index(call)].panicText.reset();
}

void FakeTSE::PanicOn(FakeCall call, std::string text) {
  std::lock_guard lock(mu_);
  scripts_[Index(call)].panicText = std::move(text);
  scripts_[Index(call)].failCode.reset();
}

// Clears the failure and the panic but keeps the hook, which only SetHook with an empty function
// removes.
void FakeTSE::Heal(FakeCall call) {
  std::lock_guard lock(mu_);
  scripts_[Index(call)].failCode.reset();
  scripts_[Index(call)].panicText.reset();
}

void FakeTSE::SetHook(FakeCall call, std::function<void()> hook) {
  std::lock_guard lock(mu_);
  scripts_[Index(call)].hook = std::move(hook);
}

int FakeTSE::Calls(FakeCall call) const {
  std::lock_guard lock(mu_);
  return calls_[Index(call)];
}

int FakeTSE::Opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

int FakeTSE::Freed() const {
  std::lock_guard lock(mu_);
  return freed_;
}

std::optional<std::int32_t> FakeTSE::KeepAliveInterval() const {
  std::lock_guard lock(mu_);
  return keepAlive_;
}

Bytes FakeTSE::Store() const {
  std::lock_guard lock(mu_);
  return store_;
}

Result<void> FakeTSE::Enter(FakeCall call) {
  // The script is copied under the lock and used after it is released. A Fail or Heal made while
  // the hook blocks therefore takes effect from the next call, not this one.
  Script script;
  {
    std::lock_guard lock(mu_);
    // Counted before the hook runs, so a test can wait for Calls to rise and know that a blocked
    // call has arrived. Calls that end in a failure or a panic count as well.
    ++calls_[Index(call)];
    script = scripts_[Index(call)];
  }
  // The hook runs without the fake's lock, so a blocked call does not block the test's scripting.
  if (script.hook) script.hook();
  if (script.panicText) throw ornika::Panic(*script.panicText);
  if (script.failCode) return std::unexpected(NewWormError("fake failure", *script.failCode));
  return {};
}

Result<void> FakeTSE::WriteStore(const Bytes& data, std::int32_t offset) {
  if (offset < 0) return std::unexpected(NewWormError("fake: negative offset", WormErrorInvalidParameter));
  std::lock_guard lock(mu_);
  const auto start = static_cast<std::size_t>(offset);
  // The store only grows, and gaps are filled with zeros. Writing 4 bytes at offset 510 into an
  // empty store makes it 514 bytes long, with the data in bytes 510 to 513.
  if (store_.size() < start + data.size()) store_.resize(start + data.size(), 0);
  std::copy(data.begin(), data.end(), store_.begin() + static_cast<std::ptrdiff_t>(start));
  return {};
}

Result<Bytes> FakeTSE::ReadStore(std::int32_t offset, std::int32_t numBlocks) const {
  if (offset < 0 || numBlocks < 0) {
    return std::unexpected(NewWormError("fake: negative offset or block count", WormErrorInvalidParameter));
  }
  std::lock_guard lock(mu_);
  // The result has the full requested length even past the end of the store. With 514 bytes
  // stored, one block from offset 512 gives 2 stored bytes followed by 510 zeros.
  Bytes out(static_cast<std::size_t>(numBlocks) * kBlockSize, 0);
  const auto start = static_cast<std::size_t>(offset);
  for (std::size_t i = 0; i < out.size() && start + i < store_.size(); ++i) out[i] = store_[start + i];
  return out;
}

void FakeTSE::NoteFreed() {
  std::lock_guard lock(mu_);
  ++freed_;
}

void FakeTSE::NoteKeepAlive(std::int32_t interval) {
  std::lock_guard lock(mu_);
  keepAlive_ = interval;
}

// --------------------------------------------------------------------------- FakeTSEContext

// Marks one call in progress: fails the test when the context was freed or another call is
// running on it at the same moment.
class FakeTSEContext::CallScope {
 public:
  CallScope(FakeTSEContext& context, FakeCall call) : context_(context) {
    // fetch_add returns the count before this call, so anything but 0 means another call is still
    // inside. The overlap is reported but the call goes on, and the count stays balanced because
    // the destructor always takes it back.
    if (context_.inCall_.fetch_add(1) != 0) {
      ADD_FAILURE() << "overlapping calls into the context of " << context_.GetMountpoint() << " ("
                    << FakeCallName(call) << ")";
    }
    if (context_.freed_.load()) {
      ADD_FAILURE() << FakeCallName(call) << " called on the freed context of " << context_.GetMountpoint();
      usedAfterFree_ = true;
    }
  }
  // Runs on every way out of a call, including a Panic thrown by Enter; otherwise the next call
  // would be reported as overlapping.
  ~CallScope() { context_.inCall_.fetch_sub(1); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  [[nodiscard]] bool UsedAfterFree() const { return usedAfterFree_; }

 private:
  FakeTSEContext& context_;
  bool usedAfterFree_ = false;
};

namespace {

// Returned by calls on a freed context, so that the code under test gets an ordinary error besides
// the reported test failure. Such calls return before Enter and are not counted.
Error FreedError() { return NewWormError("fake: context already freed", WormErrorIO); }

}  // namespace

Result<std::chrono::system_clock::time_point> FakeTSEContext::CertificateExpirationDate() {
  CallScope scope(*this, FakeCall::CertificateExpirationDate);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::CertificateExpirationDate); !entered)
    return std::unexpected(entered.error());
  // The identity is read after Enter, so a SetIdentity made while the hook blocks this call
  // already shows in its result.
  return tse_->Identity().certificateExpiration;
}

Result<std::string> FakeTSEContext::CustomizationIdentifier() {
  CallScope scope(*this, FakeCall::CustomizationIdentifier);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::CustomizationIdentifier); !entered) return std::unexpected(entered.error());
  return tse_->Identity().customizationIdentifier;
}

void FakeTSEContext::Free() {
  CallScope scope(*this, FakeCall::Free);
  if (scope.UsedAfterFree()) return;  // already reported: freed twice
  // Marked and counted before Enter, so the context is freed and Live goes down even when a
  // scripted panic leaves through Enter. A second Free returns above and cannot lower Live again.
  freed_.store(true);
  tse_->NoteFreed();
  // A scripted failure of Free has no way back to the caller; a scripted panic still throws.
  [[maybe_unused]] const Result<void> ignored = tse_->Enter(FakeCall::Free);
}

Result<std::string> FakeTSEContext::GetSerialNumber() {
  CallScope scope(*this, FakeCall::GetSerialNumber);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::GetSerialNumber); !entered) return std::unexpected(entered.error());
  return tse_->Identity().serialNumber;
}

Result<bool> FakeTSEContext::IsDevelopmentFirmware() {
  CallScope scope(*this, FakeCall::IsDevelopmentFirmware);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::IsDevelopmentFirmware); !entered) return std::unexpected(entered.error());
  return tse_->Identity().developmentFirmware;
}

Result<void> FakeTSEContext::KeepAliveConfigure(std::int32_t interval) {
  CallScope scope(*this, FakeCall::KeepAliveConfigure);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::KeepAliveConfigure); !entered) return entered;
  // Reached only when Enter succeeded, so a scripted failure leaves the previously recorded
  // interval unchanged.
  tse_->NoteKeepAlive(interval);
  return {};
}

Result<Bytes> FakeTSEContext::ReadInfo() {
  CallScope scope(*this, FakeCall::ReadInfo);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::ReadInfo); !entered) return std::unexpected(entered.error());
  return tse_->Identity().info;
}

Result<Bytes> FakeTSEContext::ReadWormStore(std::int32_t offset, std::int32_t numBlocks) {
  CallScope scope(*this, FakeCall::ReadWormStore);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::ReadWormStore); !entered) return std::unexpected(entered.error());
  return tse_->ReadStore(offset, numBlocks);
}

Result<Bytes> FakeTSEContext::SendCommand(const Bytes& cmd) {
  CallScope scope(*this, FakeCall::SendCommand);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::SendCommand); !entered) return std::unexpected(entered.error());
  return cmd;  // an echo, like the simulated library
}

Result<void> FakeTSEContext::WriteWormStore(const Bytes& data, std::int32_t offset) {
  CallScope scope(*this, FakeCall::WriteWormStore);
  if (scope.UsedAfterFree()) return std::unexpected(FreedError());
  if (auto entered = tse_->Enter(FakeCall::WriteWormStore); !entered) return entered;
  // The store belongs to the FakeTSE and not to the context, so bytes written here can be read
  // through a context opened later.
  return tse_->WriteStore(data, offset);
}

// --------------------------------------------------------------------------- FakeTSEFactory

FakeTSEFactory::FakeTSEFactory() : state_(std::make_shared<State>()) {}

std::shared_ptr<FakeTSE> FakeTSEFactory::Plug(const std::string& mountpoint, FakeTSEIdentity identity) {
  auto tse = FakeTSE::Make(mountpoint, std::move(identity));
  std::lock_guard lock(state_->mu);
  // Replaces the entry for the mount point, while everPlugged still holds the TSE that was there,
  // so its open contexts remain in LiveContexts.
  state_->plugged[mountpoint] = tse;
  state_->everPlugged.push_back(tse);
  return tse;
}

void FakeTSEFactory::Unplug(const std::string& mountpoint) {
  std::lock_guard lock(state_->mu);
  // Only later opens are affected: contexts already open keep working on their FakeTSE. A mount
  // point that is not plugged is ignored.
  state_->plugged.erase(mountpoint);
}

std::shared_ptr<FakeTSE> FakeTSEFactory::At(const std::string& mountpoint) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->plugged.find(mountpoint);
  return it == state_->plugged.end() ? nullptr : it->second;
}

void FakeTSEFactory::FailOpen(const std::string& mountpoint, std::int32_t code) {
  std::lock_guard lock(state_->mu);
  // Kept apart from the plugged TSEs, so it can be set before Plug and survives Unplug and a
  // replacement.
  state_->openFailures[mountpoint] = code;
}

void FakeTSEFactory::HealOpen(const std::string& mountpoint) {
  std::lock_guard lock(state_->mu);
  state_->openFailures.erase(mountpoint);
}

int FakeTSEFactory::Opens(const std::string& mountpoint) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->opens.find(mountpoint);
  return it == state_->opens.end() ? 0 : it->second;
}

int FakeTSEFactory::LiveContexts() const {
  std::lock_guard lock(state_->mu);
  int live = 0;
  // Live takes the lock of each FakeTSE while the factory's lock is held. It reads opened and
  // freed counts in two steps, so the sum is exact only while no context is being opened or freed.
  for (const auto& tse : state_->everPlugged) live += tse->Live();
  return live;
}

ContextFactory FakeTSEFactory::Factory() const {
  // The lambda captures the shared state and not `this`, which keeps the maps alive after the
  // factory object is gone.
  return [state = state_](const std::string& mountpoint) -> Result<std::unique_ptr<TSEContext>> {
    std::shared_ptr<FakeTSE> tse;
    {
      std::lock_guard lock(state->mu);
      // Counted first, so refused opens are included. A scripted open failure is then checked
      // before the plugged TSEs and wins even where one is plugged.
      ++state->opens[mountpoint];
      if (auto failure = state->openFailures.find(mountpoint); failure != state->openFailures.end()) {
        return std::unexpected(NewWormError("fake: cannot open TSE", failure->second));
      }
      auto it = state->plugged.find(mountpoint);
      if (it == state->plugged.end()) return std::unexpected(NewWormError("fake: no TSE plugged", WormErrorIO));
      tse = it->second;
    }
    // The local shared_ptr keeps the TSE alive here if another thread unplugs it once the lock is
    // released.
    return std::unique_ptr<TSEContext>(tse->Open());
  };
}

}  // namespace ornika::test
