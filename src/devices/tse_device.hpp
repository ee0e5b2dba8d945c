// TSEDevice: one connected TSE with its session lock. A client locks it with Reserve and gets
// the session token; every forwarding operation stops the session's time-out while the TSE
// works and re-arms it for 30 s afterwards; the session ends by Release or by the time-out.
//
// Lock order: the session lock (tseLock) before `mutex`; `mutex` serialises every call into
// the TSE. The dead flag, the locked flag and the session token are atomic and read without a
// lock.
//
// Tokens come from a SessionCounter that the registry shares between the devices of one serial
// number, so a re-admitted TSE never hands out a token again (see session_counter.hpp).
//
// The session operations (…InSession, ReleaseSession) compare the request's token with the
// session that holds the device under the same hold of `mutex` that performs the operation: a
// session that lapsed after a request's first token check, and a new session that took the TSE
// since, are never touched by that request.
//
// Each armed time-out carries a ticket; the time-out action ends the session only when its
// ticket is still the one the device last armed for the session it holds, so a late firing (after
// a Release, a new Reserve or an operation that re-armed it) does nothing.
//
// When the registry takes the device out of its list it retires it: waiting and later Reserve
// calls are refused at once (DeviceRemoved), without waiting for a TSE call in progress. Remove
// then waits for that call and frees the context; every later forwarding operation fails as an
// input/output error of the TSE would ("TSE removed", code 3) without touching the context. A
// session that holds the device goes on until it ends as usual.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/error.hpp"
#include "config/limits.hpp"
#include "devices/session_counter.hpp"
#include "devices/session_lock.hpp"
#include "devices/session_timer.hpp"
#include "devices/wait_timers.hpp"
#include "logging/logger.hpp"
#include "worm/context.hpp"

namespace ornika {

// The text of the error that operations on a removed device return (with WormErrorIO).
inline constexpr const char* kTSERemovedMessage = "TSE removed";

// Why a Reserve did not lock the device.
enum class ReserveRefusal {
  Cancelled,       // the caller's cancellation was requested while it waited (its client went away)
  DeviceRemoved,   // the device left the registry
  TooManyWaiting,  // as many lock requests as allowed wait for the device already
  WaitExpired,     // the device was not free within the time the caller would wait
  Failed,          // the session could not be started (an unexpected failure, logged)
};

using ReserveResult = std::expected<std::int32_t, ReserveRefusal>;

// How a lock request waits.
struct ReserveWait {
  std::stop_token cancel;  // requested when the caller's client goes away
  // At most this long (zero: only when the device is free at once); nullopt: without a limit.
  std::optional<std::chrono::nanoseconds> maxWait;
  std::size_t maxWaiters = kMaxLockWaiters;
};

// Why a request's token does not name the session that holds the device.
struct SessionMismatch {
  enum class Kind {
    InvalidToken,  // the token differs from the device's token
    NotLocked,     // the token is the device's, but no session holds the device
  };
  Kind kind;
  std::int32_t validToken;  // the device's token at the check
};

template <class T>
using InSession = std::expected<T, SessionMismatch>;

class TSEDevice {
 public:
  // Waits, without a time limit, until no session holds the device; starts a session that
  // lapses after `lockingTimeout` without an operation; returns its token. Gives up when
  // `cancel` is requested while it waits, or when the device is removed.
  [[nodiscard]] std::expected<std::int32_t, ReserveRefusal> Reserve(std::chrono::nanoseconds lockingTimeout,
                                                                    const std::stop_token& cancel);
  // As above, without a cancellation; a refusal (the device was removed) is a panic.
  std::int32_t Reserve(std::chrono::nanoseconds lockingTimeout);
  // A lock request that holds no thread while it waits: `done` is called exactly once, with the
  // new session's token or the refusal. On this thread when the device is free, or the request is
  // refused, at once (an unexpected failure then is thrown, and `done` is not called); otherwise
  // later, on the thread that ends the session before (waiters get the device in the order they
  // came) or on that of the cancellation, the deadline or the device's removal. A request whose
  // cancellation comes first never takes the device.
  using ReserveDone = std::function<void(ReserveResult)>;
  void ReserveAsync(std::chrono::nanoseconds lockingTimeout, ReserveWait wait, ReserveDone done);
  void Release();
  bool IsTSELocked();
  // The token of the current or last session (atomic read, no lock).
  [[nodiscard]] std::int32_t LockToken() const;
  [[nodiscard]] const std::string& SerialNumber() const;

  // Forwarding operations: no token check (the caller made one).
  [[nodiscard]] Result<Bytes> SendCommand(const Bytes& cmd);
  [[nodiscard]] Result<Bytes> ReadInfo();
  [[nodiscard]] Result<Bytes> ReadWormStore(std::int32_t offset, std::int32_t numBlocks);
  [[nodiscard]] Result<void> WriteWormStore(const Bytes& data, std::int32_t offset);

  // The same, run only when `token` names the session that holds the device, checked under the
  // hold that runs the operation.
  [[nodiscard]] InSession<Result<Bytes>> SendCommandInSession(std::int32_t token, const Bytes& cmd);
  [[nodiscard]] InSession<Result<Bytes>> ReadInfoInSession(std::int32_t token);
  [[nodiscard]] InSession<Result<Bytes>> ReadWormStoreInSession(std::int32_t token, std::int32_t offset,
                                                                std::int32_t numBlocks);
  [[nodiscard]] InSession<Result<void>> WriteWormStoreInSession(std::int32_t token, const Bytes& data,
                                                                std::int32_t offset);
  // Release, only when `token` names the session that holds the device.
  InSession<void> ReleaseSession(std::int32_t token);

  [[nodiscard]] bool IsDead() const;
  bool DoDeathCheck();

  // A device never locked, not dead, with the worker of its session timer running. Its token
  // starts where `counter` stands (a new counter when none is given). `operationTimeout` is how
  // long a session lasts after each forwarding operation. When the timer's thread cannot be
  // started the context is freed and the failure thrown.
  TSEDevice(std::unique_ptr<TSEContext> context, std::string serialNumber, Logger& logger = log,
            std::chrono::nanoseconds operationTimeout = LockingTimeout,
            std::shared_ptr<SessionCounter> counter = nullptr, const SessionTimer::ThreadStarter& startTimerThread = {},
            std::shared_ptr<WaitTimers> waitTimers = nullptr);
  // Frees the context unless Remove did.
  ~TSEDevice();
  TSEDevice(const TSEDevice&) = delete;
  TSEDevice& operator=(const TSEDevice&) = delete;

  // How many lock requests wait for the device right now (for the status of the service).
  [[nodiscard]] std::size_t LockWaiters() const { return tseLock_.Waiting(); }
  [[nodiscard]] int WaitingReservesForTesting() const { return static_cast<int>(LockWaiters()); }
  // How long the session that holds the device has left before it lapses, as of `now`; nullopt
  // when no session holds it. While an operation runs, the whole time-out that follows it.
  [[nodiscard]] std::optional<std::chrono::nanoseconds> SessionTimeLeft(
      std::chrono::steady_clock::time_point now) const;
  // Whether a session holds the device (no wait for a TSE call in progress).
  [[nodiscard]] bool SessionHeld() const { return tseLock_.IsHeld(); }
  // How often the session timer's worker has woken (for tests of the per-operation cost).
  [[nodiscard]] std::uint64_t TimerWakeUpsForTesting() const { return timer_->WakeUpsForTesting(); }

  // The mount point of the context (fixed for the device's life).
  [[nodiscard]] const std::string& Mountpoint() const { return mountpoint_; }

  // Taken out of the registry: refuses waiting and later Reserve calls at once. Never waits.
  void Retire();
  // Retires the device, waits for an operation in progress, frees the context (once) and shuts
  // out every later call into it.
  void Remove();

 private:
  struct PendingReserve;
  // Starts the session of a request that holds the lock now; the lock is given back when the
  // session cannot start (the device was removed: DeviceRemoved).
  ReserveResult startSession(std::chrono::nanoseconds lockingTimeout);
  void onGranted(const std::shared_ptr<PendingReserve>& pending, SessionLock::Outcome outcome);
  static void finish(PendingReserve& pending, ReserveResult result);
  // The cancellation or the deadline of a waiting request; nothing when it was granted first.
  static void giveUp(TSEDevice& device, PendingReserve& pending, ReserveRefusal why);

  void timeoutAction(std::uint64_t ticket);
  // Ends the session; `next` (declared before the caller's hold of `mutex`) hands the device on.
  void releaseLocked(SessionLock::Handover& next);                                            // mutex held
  void stopTimeout();                                                                         // mutex held
  void restartTimeout(std::chrono::nanoseconds lockingTimeout);                               // mutex held
  void armLocked(std::chrono::nanoseconds lockingTimeout);                                    // mutex held
  [[nodiscard]] std::optional<SessionMismatch> checkSessionLocked(std::int32_t token) const;  // mutex held
  void checkIfDead(const Error& err);
  template <class Call>
  auto forwardLocked(Call&& call);  // mutex held
  template <class Call>
  auto forward(Call&& call);
  template <class Call>
  auto forwardInSession(std::int32_t token, Call&& call);

  Logger& log_;
  const std::chrono::nanoseconds operationTimeout_;
  const std::unique_ptr<TSEContext> context_;
  const std::string serialNumber_;
  const std::string upperSerialNumber_;  // as log lines show it
  const std::string mountpoint_;
  const std::shared_ptr<SessionCounter> counter_;
  const std::shared_ptr<WaitTimers> waitTimers_;
  SessionLock tseLock_;
  std::atomic<std::int32_t> lockToken_;
  std::atomic<std::int32_t> isDead_{0};
  std::atomic<bool> retired_{false};
  // Written under `mutex`; read without it by IsTSELocked, so that checking a request's session
  // does not wait for the operation that another request runs on the TSE.
  std::atomic<bool> isTSELocked_{false};
  // When the armed time-out fires (steady clock, in its ticks); kOperationRunning while an
  // operation has stopped it. Written under `mutex`, read without it by SessionTimeLeft.
  static constexpr std::int64_t kOperationRunning = std::numeric_limits<std::int64_t>::min();
  std::atomic<std::int64_t> sessionDeadline_{0};

  std::mutex mutex_;               // guards the fields below; held around every call into the context
  bool removed_ = false;           // the context is freed
  std::uint64_t armedTicket_ = 0;  // the time-out the session waits for; 0: none
  std::uint64_t lastTicket_ = 0;

  // Last, so that it is destroyed first: no time-out action runs once the fields above are gone.
  // Started by the constructor; never null afterwards.
  std::unique_ptr<SessionTimer> timer_;
};

}  // namespace ornika
