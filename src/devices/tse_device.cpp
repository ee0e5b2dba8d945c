#include "devices/tse_device.hpp"

#include <algorithm>
#include <utility>

#include "common/ascii_case.hpp"
#include "common/format.hpp"
#include "worm/error.hpp"

namespace ornika {

namespace {

Error RemovedError() { return NewWormError(kTSERemovedMessage, WormErrorIO); }

}  // namespace

TSEDevice::TSEDevice(std::unique_ptr<TSEContext> context, std::string serialNumber, Logger& logger,
                     std::chrono::nanoseconds operationTimeout, std::shared_ptr<SessionCounter> counter,
                     const SessionTimer::ThreadStarter& startTimerThread)
    : log_(logger),
      operationTimeout_(operationTimeout),
      context_(std::move(context)),
      serialNumber_(std::move(serialNumber)),
      upperSerialNumber_(AsciiUpperCase(serialNumber_)),
      mountpoint_(context_->GetMountpoint()),
      counter_(counter ? std::move(counter) : std::make_shared<SessionCounter>()),
      lockToken_(counter_->Current()) {
  // The timer's thread starts here rather than at the first lock, so that a lock never fails
  // half-way for want of a thread. A device that cannot have one is not made; the context it
  // was given is freed, as every admission that goes wrong frees it.
  try {
    timer_ = std::make_unique<SessionTimer>([this](std::uint64_t ticket) { timeoutAction(ticket); }, startTimerThread);
  } catch (...) {
    context_->Free();
    throw;
  }
}

TSEDevice::~TSEDevice() {
  // No time-out action may run while the device goes away; then free the context if still held.
  timer_->Shutdown();
  Remove();
}

std::expected<std::int32_t, ReserveRefusal> TSEDevice::Reserve(std::chrono::nanoseconds lockingTimeout,
                                                               const std::stop_token& cancel) {
  switch (tseLock_.Acquire(cancel)) {
    case SessionLock::Outcome::Cancelled:
      return std::unexpected(ReserveRefusal::Cancelled);
    case SessionLock::Outcome::Closed:
      return std::unexpected(ReserveRefusal::DeviceRemoved);
    case SessionLock::Outcome::Acquired:
      break;
  }
  std::unique_lock lock(mutex_);
  if (retired_.load()) {
    // Removed between the grant and this point: no session on a TSE that is gone.
    tseLock_.Release();
    return std::unexpected(ReserveRefusal::DeviceRemoved);
  }
  const std::int32_t previous = lockToken_.load();
  const std::int32_t token = counter_->Next();
  isTSELocked_ = true;  // before the token: whoever reads the new token sees the session
  lockToken_.store(token);
  armLocked(lockingTimeout);  // cannot fail: the timer's thread runs already
  try {
    log_.Debug("Device {} locked with token: {}, for {}", upperSerialNumber_, token, ShortDuration(lockingTimeout));
  } catch (...) {
    // The caller gets no token, so no session may stay behind: the device is left as found (the
    // token is spent, never handed out).
    timer_->Stop();
    armedTicket_ = 0;
    isTSELocked_ = false;
    lockToken_.store(previous);
    tseLock_.Release();
    throw;
  }
  return token;
}

std::int32_t TSEDevice::Reserve(std::chrono::nanoseconds lockingTimeout) {
  const auto token = Reserve(lockingTimeout, std::stop_token{});
  if (!token) log_.Panic("Device {} was removed while a lock waited for it", upperSerialNumber_);
  return *token;
}

void TSEDevice::Release() {
  std::unique_lock lock(mutex_);
  releaseLocked();
}

InSession<void> TSEDevice::ReleaseSession(std::int32_t token) {
  std::unique_lock lock(mutex_);
  if (const auto mismatch = checkSessionLocked(token)) return std::unexpected(*mismatch);
  releaseLocked();
  return {};
}

bool TSEDevice::IsTSELocked() { return isTSELocked_.load(); }

std::int32_t TSEDevice::LockToken() const { return lockToken_.load(); }

const std::string& TSEDevice::SerialNumber() const { return serialNumber_; }

void TSEDevice::timeoutAction(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  // A firing that the session no longer waits for: the session was released, or an operation
  // or a later Reserve armed a new time-out after this one had already begun to fire.
  if (!isTSELocked_ || ticket != armedTicket_) return;
  log_.Error("Device {} locking timeout, token: {}", upperSerialNumber_, lockToken_.load());
  releaseLocked();
}

void TSEDevice::releaseLocked() {
  if (!isTSELocked_) {
    log_.Info("Releae was called on an unlocked TSE");
    return;
  }
  timer_->Stop();
  armedTicket_ = 0;
  isTSELocked_ = false;
  // The waiting Reserve goes on only once this thread lets go of `mutex`, after the log line.
  tseLock_.Release();
  log_.Debug("Device {} released with token: {}", upperSerialNumber_, lockToken_.load());
}

std::optional<SessionMismatch> TSEDevice::checkSessionLocked(std::int32_t token) const {
  const std::int32_t current = lockToken_.load();
  if (token != current) return SessionMismatch{SessionMismatch::Kind::InvalidToken, current};
  if (!isTSELocked_) return SessionMismatch{SessionMismatch::Kind::NotLocked, current};
  return std::nullopt;
}

void TSEDevice::stopTimeout() {
  if (!isTSELocked_) {
    log_.Error("Cannot stop a non initializated timer");
    return;
  }
  timer_->Stop();
  armedTicket_ = 0;
  sessionDeadline_.store(kOperationRunning);
}

void TSEDevice::restartTimeout(std::chrono::nanoseconds lockingTimeout) {
  log_.Debug("Device {} lock restarted with token: {}, for {}", upperSerialNumber_, lockToken_.load(),
             ShortDuration(lockingTimeout));
  // With no session held there is nothing to time out: an operation that passed its token check
  // just before its session ended must not arm a time-out that a later session would inherit.
  if (isTSELocked_) armLocked(lockingTimeout);
}

void TSEDevice::armLocked(std::chrono::nanoseconds lockingTimeout) {
  sessionDeadline_.store(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::steady_clock::now().time_since_epoch() + lockingTimeout)
                             .count());
  armedTicket_ = ++lastTicket_;
  timer_->Arm(lockingTimeout, armedTicket_);
}

void TSEDevice::checkIfDead(const Error& err) {
  if (err.LibraryCode() == WormErrorIO) isDead_.store(1);
}

bool TSEDevice::IsDead() const { return isDead_.load() != 0; }

template <class Call>
auto TSEDevice::forwardLocked(Call&& call) {
  stopTimeout();
  using R = decltype(call(*context_));
  try {
    R result = removed_ ? R(std::unexpected(RemovedError())) : call(*context_);
    if (!result) checkIfDead(result.error());
    restartTimeout(operationTimeout_);
    return result;
  } catch (...) {
    // An unrecoverable failure inside the TSE's layer still leaves the session its time-out.
    restartTimeout(operationTimeout_);
    throw;
  }
}

template <class Call>
auto TSEDevice::forward(Call&& call) {
  std::unique_lock lock(mutex_);
  return forwardLocked(std::forward<Call>(call));
}

template <class Call>
auto TSEDevice::forwardInSession(std::int32_t token, Call&& call) {
  using R = decltype(call(*context_));
  std::unique_lock lock(mutex_);
  if (const auto mismatch = checkSessionLocked(token)) return InSession<R>(std::unexpect, *mismatch);
  return InSession<R>(forwardLocked(std::forward<Call>(call)));
}

Result<Bytes> TSEDevice::SendCommand(const Bytes& cmd) {
  return forward([&](TSEContext& context) { return context.SendCommand(cmd); });
}

Result<Bytes> TSEDevice::ReadInfo() {
  return forward([](TSEContext& context) { return context.ReadInfo(); });
}

Result<Bytes> TSEDevice::ReadWormStore(std::int32_t offset, std::int32_t numBlocks) {
  return forward([&](TSEContext& context) { return context.ReadWormStore(offset, numBlocks); });
}

Result<void> TSEDevice::WriteWormStore(const Bytes& data, std::int32_t offset) {
  return forward([&](TSEContext& context) { return context.WriteWormStore(data, offset); });
}

InSession<Result<Bytes>> TSEDevice::SendCommandInSession(std::int32_t token, const Bytes& cmd) {
  return forwardInSession(token, [&](TSEContext& context) { return context.SendCommand(cmd); });
}

InSession<Result<Bytes>> TSEDevice::ReadInfoInSession(std::int32_t token) {
  return forwardInSession(token, [](TSEContext& context) { return context.ReadInfo(); });
}

InSession<Result<Bytes>> TSEDevice::ReadWormStoreInSession(std::int32_t token, std::int32_t offset,
                                                           std::int32_t numBlocks) {
  return forwardInSession(token, [&](TSEContext& context) { return context.ReadWormStore(offset, numBlocks); });
}

InSession<Result<void>> TSEDevice::WriteWormStoreInSession(std::int32_t token, const Bytes& data, std::int32_t offset) {
  return forwardInSession(token, [&](TSEContext& context) { return context.WriteWormStore(data, offset); });
}

bool TSEDevice::DoDeathCheck() {
  std::unique_lock lock(mutex_);
  if (removed_) {
    checkIfDead(RemovedError());
  } else if (const auto info = context_->ReadInfo(); !info) {
    checkIfDead(info.error());
  }
  return IsDead();
}

void TSEDevice::Retire() {
  retired_.store(true);
  tseLock_.Close();
}

void TSEDevice::Remove() {
  Retire();
  std::unique_lock lock(mutex_);
  if (removed_) return;
  removed_ = true;  // first: a failure inside Free must not lead to a second Free
  context_->Free();
}

std::optional<std::chrono::nanoseconds> TSEDevice::SessionTimeLeft(std::chrono::steady_clock::time_point now) const {
  if (!isTSELocked_) return std::nullopt;
  const std::int64_t deadline = sessionDeadline_.load();
  if (deadline == kOperationRunning) return operationTimeout_;
  const auto left = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(deadline)) - now;
  return std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds::zero());
}

}  // namespace ornika
