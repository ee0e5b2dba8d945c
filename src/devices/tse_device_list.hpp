// TSEDeviceList: the registry of connected TSEs. The detection thread is its only writer; request
// threads look devices up by serial number (waiting while a detection pass runs), list the
// serial numbers and count the devices.
//
// Locks: `deviceQueryMutex` (held exclusively by a detection pass, shared by every lookup by
// serial number) before `rwMutex` (guards the devices, the identifiers, the keep-alive interval,
// the session counters, the token marks and the removed devices). `rwMutex` is never held while
// a device's locks are taken: calls into a device (its death check, its removal) happen outside
// it.
//
// A pass changes the list while it holds the lookups back, but never waits for a TSE there: the
// death check of an admission and the wait for a removed device's call in progress (and the
// freeing of its context) run with the lookups let through, so one slow TSE holds back the
// requests for no other TSE.
//
// Session tokens: the list keeps one SessionCounter per serial number for its whole life and gives
// it to every device it admits with that serial number, so tokens never repeat across re-plugs.
// A removed device whose session still runs is kept until that session ends, so that its
// time-out still logs the end and releases it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "devices/tse_device.hpp"
#include "logging/logger.hpp"
#include "worm/context.hpp"

namespace ornika {

// How many calendar months after its expiration a TSE's certificate is still accepted.
inline constexpr int kCertificateGraceMonths = 3;

class TSEDeviceList {
 public:
  // --- Lookups, for the REST handlers and start-up ---
  explicit TSEDeviceList(ContextFactory contextFactory);

  // Position and device of the first device with exactly this serial number, or (0, nullptr).
  std::pair<std::size_t, std::shared_ptr<TSEDevice>> GetTSEBySerialNumber(const std::string& serialNumber);
  std::vector<std::string> SerialNumberList();
  // The same with the list's version: a number that changes whenever a device is added or
  // removed and that no other registry of this process ever has, so that what was made from a
  // list can be kept for as long as ListVersion() gives the same number.
  std::vector<std::string> SerialNumberList(std::uint64_t& version);
  [[nodiscard]] std::uint64_t ListVersion() const { return listVersion_.load(std::memory_order_acquire); }
  std::size_t Length();

  // --- Admission, removal and settings, for detection and start-up ---

  // Logs through `logger`; devices it creates keep a session for `operationTimeout` after each
  // forwarding operation.
  TSEDeviceList(ContextFactory contextFactory, Logger& logger,
                std::chrono::nanoseconds operationTimeout = LockingTimeout);
  // Frees the contexts of the devices still listed.
  ~TSEDeviceList();
  TSEDeviceList(const TSEDeviceList&) = delete;
  TSEDeviceList& operator=(const TSEDeviceList&) = delete;

  // Opens the TSE at `path` and admits it when it passes every check; logs why when not.
  void AddTSE(const std::string& path, std::chrono::system_clock::time_point timeNow);
  void AddTSEs(const std::vector<std::string>& pathList, std::chrono::system_clock::time_point timeNow);
  // Takes the device at `path` out of the list and frees its context.
  void RemoveTSE(const std::string& path);

  std::vector<std::string> GetTSEMountpoints();
  // The devices, in list order (a copy).
  std::vector<std::shared_ptr<TSEDevice>> Devices();
  // How many removed devices are kept because a session still holds them.
  std::size_t RemovedWithSessionsForTesting();
  void Print();

  TSEDeviceList& SetSupportedCustomizationIdentifiers(std::vector<std::string> identifiers);
  std::vector<std::string> GetSupportedCustomizationIdentifiers();
  TSEDeviceList& SetTSEKeepAliveInterval(std::int32_t interval);
  std::int32_t GetTSEKeepAliveInterval();

  // Session tokens of the serial numbers seen from now on go on across restarts, with their marks
  // in `marks` (token_marks.hpp). Call before the first admission.
  void KeepTokensIn(std::shared_ptr<const TokenMarks> marks);

  // Hold back every lookup by serial number (a detection pass runs); same thread for both.
  void BlockAllDeviceQueries();
  void UnBlockAllDeviceQueries();

 private:
  using Found = std::pair<std::size_t, std::shared_ptr<TSEDevice>>;
  class PendingContext;

  Found getTSEBySerialNumber(const std::string& serialNumber);
  Found getTSEByPath(const std::string& path);
  void admit(const std::string& path, std::chrono::system_clock::time_point timeNow, PendingContext& pending);
  void print();  // rwMutex held
  // Runs `wait` (a call that may wait for a TSE) with lookups by serial number let through when
  // the calling pass holds them back.
  template <class Wait>
  auto outsideQueryBlock(Wait&& wait);
  std::shared_ptr<SessionCounter> counterFor(const std::string& serialNumber);  // rwMutex held
  void keepWhileSessionRuns(const std::shared_ptr<TSEDevice>& device);          // rwMutex held

  const ContextFactory contextFactory_;
  Logger& log_;
  const std::chrono::nanoseconds operationTimeout_;

  std::shared_mutex rwMutex_;  // guards the fields from here to deviceQueryMutex_
  std::vector<std::shared_ptr<TSEDevice>> tses_;
  std::vector<std::string> supportedCustomizationIdentifiers_;
  std::int32_t tseKeepAliveInterval_ = 0;
  std::map<std::string, std::shared_ptr<SessionCounter>> counters_;  // by serial number
  std::shared_ptr<const TokenMarks> tokenMarks_;                     // none: tokens start at 1
  std::vector<std::shared_ptr<TSEDevice>> removedWithSessions_;

  // Set anew, under rwMutex held exclusively, whenever tses_ changes.
  std::atomic<std::uint64_t> listVersion_;

  std::shared_mutex deviceQueryMutex_;  // see the header comment
  bool queriesBlocked_ = false;         // by the calling pass; touched by the detection thread only
};

}  // namespace ornika
