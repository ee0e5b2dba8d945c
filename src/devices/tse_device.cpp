#include "devices/tse_device.hpp"

#include <algorithm>
#include <cstdint>
#include <future>
#include <utility>
#include <variant>

#include "common/ascii_case.hpp"
#include "common/format.hpp"
#include "worm/error.hpp"

namespace ornika {

namespace {

Error RemovedError() { return NewWormError(kTSERemovedMessage, WormErrorIO); }

}  // namespace

TSEDevice::TSEDevice(std::unique_ptr<TSEContext> context, std::string serialNumber, Logger& logger,
                     std::chrono::nanoseconds operationTimeout, std::shared_ptr<SessionCounter> counter,
                     const SessionTimer::ThreadStarter& startTimerThread, std::shared_ptr<WaitTimers> waitTimers)
    : log_(logger),
      operationTimeout_(operationTimeout),
      context_(std::move(context)),
      serialNumber_(std::move(serialNumber)),
      upperSerialNumber_(AsciiUpperCase(serialNumber_)),
      mountpoint_(context_->GetMountpoint()),
      counter_(counter ? std::move(counter) : std::make_shared<SessionCounter>()),
      waitTimers_(waitTimers ? std::move(waitTimers) : ThreadWaitTimers::Shared()),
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

// A lock request that waits: what ends the wait (the grant, the cancellation, the deadline)
// finishes it once, under `mu`. Lock order: `mu` before the session lock's own.
struct TSEDevice::PendingReserve {
  std::chrono::nanoseconds lockingTimeout{};
  std::stop_token cancel;
  std::shared_ptr<WaitTimers> timers;

  std::mutex mu;  // guards the fields below
  bool finished = false;
  bool queued = false;  // `ticket` names its place in the session lock's queue
  SessionLock::Ticket ticket = 0;
  std::optional<WaitTimers::Id> deadline;
  ReserveDone done;

  // Last: destroyed first, so that a cancellation in progress finds the fields above.
  std::optional<std::stop_callback<std::function<void()>>> onCancel;
};

std::expected<std::int32_t, ReserveRefusal> TSEDevice::Reserve(std::chrono::nanoseconds lockingTimeout,
                                                               const std::stop_token& cancel) {
  auto result = std::make_shared<std::promise<ReserveResult>>();
  auto ready = result->get_future();
  ReserveAsync(lockingTimeout, {.cancel = cancel, .maxWait = std::nullopt, .maxWaiters = SIZE_MAX},
               [result](ReserveResult r) { result->set_value(r); });
  return ready.get();
}

void TSEDevice::ReserveAsync(std::chrono::nanoseconds lockingTimeout, ReserveWait wait, ReserveDone done) {
  if (wait.cancel.stop_requested()) {
    done(std::unexpected(ReserveRefusal::Cancelled));
    return;
  }
  auto pending = std::make_shared<PendingReserve>();
  pending->lockingTimeout = lockingTimeout;
  pending->cancel = wait.cancel;
  pending->timers = waitTimers_;
  pending->done = std::move(done);
  const bool mayWait = !wait.maxWait || *wait.maxWait > std::chrono::nanoseconds::zero();
  const auto acquired = tseLock_.Acquire([this, pending](SessionLock::Outcome outcome) { onGranted(pending, outcome); },
                                         mayWait ? wait.maxWaiters : 0);
  if (const auto* outcome = std::get_if<SessionLock::Outcome>(&acquired)) {
    ReserveResult result = std::unexpected(ReserveRefusal::DeviceRemoved);
    if (*outcome == SessionLock::Outcome::Acquired) {
      result = startSession(lockingTimeout);  // a failure is the caller's
    } else if (*outcome == SessionLock::Outcome::Full) {
      result = std::unexpected(mayWait ? ReserveRefusal::TooManyWaiting : ReserveRefusal::WaitExpired);
    }
    finish(*pending, result);
    return;
  }
  {
    std::lock_guard lock(pending->mu);
    pending->ticket = std::get<SessionLock::Ticket>(acquired);
    pending->queued = true;
  }
  const std::weak_ptr<PendingReserve> weak = pending;
  if (wait.maxWait) {
    const auto id = waitTimers_->After(*wait.maxWait, [this, weak] {
      if (const auto p = weak.lock()) giveUp(*this, *p, ReserveRefusal::WaitExpired);
    });
    bool late = false;
    {
      std::lock_guard lock(pending->mu);
      late = pending->finished;
      if (!late) pending->deadline = id;
    }
    if (late) waitTimers_->Cancel(id);
  }
  // Runs at once when the client has gone meanwhile.
  pending->onCancel.emplace(wait.cancel, [this, weak] {
    if (const auto p = weak.lock()) giveUp(*this, *p, ReserveRefusal::Cancelled);
  });
}

void TSEDevice::giveUp(TSEDevice& device, PendingReserve& pending, ReserveRefusal why) {
  ReserveDone done;
  std::optional<WaitTimers::Id> deadline;
  {
    std::lock_guard lock(pending.mu);
    // Finished already: the device is not touched (it may be gone).
    if (pending.finished || !pending.queued) return;
    // Granted or refused meanwhile: that path finishes the request.
    if (!device.tseLock_.Withdraw(pending.ticket)) return;
    pending.finished = true;
    done = std::move(pending.done);
    deadline = pending.deadline;
  }
  if (deadline && why != ReserveRefusal::WaitExpired) pending.timers->Cancel(*deadline);
  done(std::unexpected(why));
}

void TSEDevice::onGranted(const std::shared_ptr<PendingReserve>& pending, SessionLock::Outcome outcome) {
  if (outcome != SessionLock::Outcome::Acquired) {
    finish(*pending, std::unexpected(ReserveRefusal::DeviceRemoved));
    return;
  }
  ReserveResult result = std::unexpected(ReserveRefusal::Failed);
  try {
    result = startSession(pending->lockingTimeout);
  } catch (const std::exception& e) {
    log_.Error("Device {} could not be locked for a waiting request: {}", upperSerialNumber_, e.what());
  } catch (...) {
    log_.Error("Device {} could not be locked for a waiting request", upperSerialNumber_);
  }
  if (result && pending->cancel.stop_requested()) {
    // Granted just as the client went away: the answer cannot arrive, so the TSE goes on to the
    // next waiter now (with the unlock's log lines) rather than when the session lapses.
    (void)ReleaseSession(*result);
    result = std::unexpected(ReserveRefusal::Cancelled);
  }
  finish(*pending, result);
}

void TSEDevice::finish(PendingReserve& pending, ReserveResult result) {
  ReserveDone done;
  std::optional<WaitTimers::Id> deadline;
  {
    std::lock_guard lock(pending.mu);
    if (pending.finished) return;
    pending.finished = true;
    done = std::move(pending.done);
    deadline = pending.deadline;
  }
  if (deadline) pending.timers->Cancel(*deadline);
  done(result);
}

ReserveResult TSEDevice::startSession(std::chrono::nanoseconds lockingTimeout) {
  SessionLock::Handover next;  // runs after `mutex` is let go
  std::unique_lock lock(mutex_);
  if (retired_.load()) {
    // Removed between the grant and this point: no session on a TSE that is gone.
    next = tseLock_.Release();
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
    next = tseLock_.Release();
    throw;
  }
  return token;
}

std::int32_t TSEDevice::Reserve(std::chrono::nanoseconds lockingTimeout) {
  const auto token = Reserve(lockingTimeout, std::stop_token{});
  if (!token) log_.Panic("Device {} was removed while a lock waited for it", upperSerialNumber_);
  return *token;
}

// In each of these the handover to the next waiter is declared before the hold of `mutex`, so
// that it runs after that hold ends: the next session's start takes `mutex` itself.
void TSEDevice::Release() {
  SessionLock::Handover next;
  std::unique_lock lock(mutex_);
  releaseLocked(next);
}

InSession<void> TSEDevice::ReleaseSession(std::int32_t token) {
  SessionLock::Handover next;
  std::unique_lock lock(mutex_);
  if (const auto mismatch = checkSessionLocked(token)) return std::unexpected(*mismatch);
  releaseLocked(next);
  return {};
}

bool TSEDevice::IsTSELocked() { return isTSELocked_.load(); }

std::int32_t TSEDevice::LockToken() const { return lockToken_.load(); }

const std::string& TSEDevice::SerialNumber() const { return serialNumber_; }

void TSEDevice::timeoutAction(std::uint64_t ticket) {
  SessionLock::Handover next;
  std::unique_lock lock(mutex_);
  // A firing that the session no longer waits for: the session was released, or an operation
  // or a later Reserve armed a new time-out after this one had already begun to fire.
  if (!isTSELocked_ || ticket != armedTicket_) return;
  log_.Error("Device {} locking timeout, token: {}", upperSerialNumber_, lockToken_.load());
  releaseLocked(next);
}

void TSEDevice::releaseLocked(SessionLock::Handover& next) {
  if (!isTSELocked_) {
    log_.Info("Releae was called on an unlocked TSE");
    return;
  }
  timer_->Stop();
  armedTicket_ = 0;
  isTSELocked_ = false;
  // The waiting request goes on only once the caller lets go of `mutex`, after the log line
  // (also when the line fails: the handover is the caller's already).
  next = tseLock_.Release();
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
