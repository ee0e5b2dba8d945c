// TSEDevice: one connected TSE with its session lock. A client locks it with Reserve and gets
// the session token; every forwarding operation stops the session's time-out while the TSE
// works and re-arms it for 30 s afterwards; the session ends by Release or by the time-out.
//
// Lock order: the session lock (tseLock) before `mutex`; `mutex` serialises every call into
// the TSE. The dead flag and the session counter are atomic and read without a lock.
//
// Each armed time-out carries a ticket; the time-out action ends the session only when its
// ticket is still the one the device last armed for the session it holds, so a late firing (after
// a Release, a new Reserve or an operation that re-armed it) does nothing.
//
// When the registry removes the device, Remove waits for an operation in progress and frees the
// context; every later forwarding operation fails as an input/output error of the TSE would
// ("TSE removed", code 3) without touching the context. Sessions go on until they end as usual.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "common/error.hpp"
#include "devices/session_lock.hpp"
#include "devices/session_timer.hpp"
#include "logging/logger.hpp"
#include "worm/context.hpp"

namespace ornika {

inline constexpr std::chrono::seconds kLockingTimeout{30};

// The text of the error that operations on a removed device return (with WormErrorIO).
inline constexpr const char* kTSERemovedMessage = "TSE removed";

class TSEDevice {
 public:
  // --- Used by the REST handlers (this public API is fixed) ---

  // Waits, without a time limit, until no session holds the device; starts a session that
  // lapses after `lockingTimeout` without an operation; returns its token.
  std::int32_t Reserve(std::chrono::nanoseconds lockingTimeout);
  void Release();
  bool IsTSELocked();
  // The session counter (atomic read, no lock).
  [[nodiscard]] std::int32_t LockToken() const;
  [[nodiscard]] const std::string& SerialNumber() const;

  Result<Bytes> SendCommand(const Bytes& cmd);
  Result<Bytes> ReadInfo();
  Result<Bytes> ReadWormStore(std::int32_t offset, std::int32_t numBlocks);
  Error WriteWormStore(const Bytes& data, std::int32_t offset);

  [[nodiscard]] bool IsDead() const;
  bool DoDeathCheck();

  // --- Constructor, private members: owned by the device-registry work ---

  // A device never locked, token 0, not dead. `operationTimeout` is how long a session lasts
  // after each forwarding operation.
  TSEDevice(std::unique_ptr<TSEContext> context, std::string serialNumber, Logger& logger = log,
            std::chrono::nanoseconds operationTimeout = kLockingTimeout);
  // Frees the context unless Remove did.
  ~TSEDevice();
  TSEDevice(const TSEDevice&) = delete;
  TSEDevice& operator=(const TSEDevice&) = delete;

  // How many Reserve calls wait for the session lock right now.
  [[nodiscard]] int WaitingReserves() const { return tseLock_.Waiting(); }

  // The mount point of the context (fixed for the device's life).
  [[nodiscard]] const std::string& Mountpoint() const { return mountpoint_; }

  // Taken out of the registry: waits for an operation in progress, frees the context (once) and
  // shuts out every later call into it.
  void Remove();

 private:
  void timeoutAction(std::uint64_t ticket);
  void releaseLocked();                                       // mutex held
  void stopTimeout();                                         // mutex held
  void restartTimeout(std::chrono::nanoseconds lockingTimeout);  // mutex held
  void armLocked(std::chrono::nanoseconds lockingTimeout);    // mutex held
  void checkIfDead(const Error& err);
  template <class Call>
  auto forward(Call&& call);

  Logger& log_;
  const std::chrono::nanoseconds operationTimeout_;
  const std::unique_ptr<TSEContext> context_;
  const std::string serialNumber_;
  const std::string upperSerialNumber_;  // as log lines show it
  const std::string mountpoint_;
  SessionLock tseLock_;
  std::atomic<std::int32_t> lockToken_{0};
  std::atomic<std::int32_t> isDead_{0};

  std::shared_mutex mutex_;  // guards the fields below; held around every call into the context
  bool isTSELocked_ = false;
  bool removed_ = false;        // the context is freed
  std::uint64_t armedTicket_ = 0;  // the time-out the session waits for; 0: none
  std::uint64_t lastTicket_ = 0;

  // Last, so that it is destroyed first: no time-out action runs once the fields above are gone.
  SessionTimer timer_;
};

}  // namespace ornika
