// TSEDevice: one connected TSE with its session lock. A client locks it with Reserve and gets
// the session token; every forwarding operation stops the session's time-out while the TSE
// works and re-arms it for 30 s afterwards; the session ends by Release or by the time-out.
//
// Lock order: the session lock (tseLock) before `mutex`; `mutex` serialises every call into
// the TSE. The dead flag and the session counter are atomic and read without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "worm/context.hpp"

namespace ornika {

inline constexpr std::chrono::seconds kLockingTimeout{30};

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
};

}  // namespace ornika
