#include "devices/tse_device_list.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "common/utils.hpp"
#include "devices/calendar_months.hpp"

namespace ornika {
namespace {

// Versions of every registry's list come from one counter, so that no two lists, even one made
// where another was freed, ever share a number.
std::uint64_t NextListVersion() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The context that AddTSE opened, until a device holds it. Freeing it (on a refusal, or when a
// failure unwinds the admission) frees it once.
class TSEDeviceList::PendingContext {
 public:
  explicit PendingContext(std::unique_ptr<TSEContext> context) : context_(std::move(context)) {}
  PendingContext(const PendingContext&) = delete;
  PendingContext& operator=(const PendingContext&) = delete;

  [[nodiscard]] bool NeedsFreeing() const { return context_ != nullptr; }
  TSEContext& Context() { return *context_; }
  std::unique_ptr<TSEContext> Take() { return std::move(context_); }
  void Free() {
    // Given up before Free is called: a failure inside Free must not lead to a second one.
    if (auto context = Take()) context->Free();
  }

 private:
  std::unique_ptr<TSEContext> context_;
};

TSEDeviceList::TSEDeviceList(ContextFactory contextFactory) : TSEDeviceList(std::move(contextFactory), log) {}

TSEDeviceList::TSEDeviceList(ContextFactory contextFactory, Logger& logger, std::chrono::nanoseconds operationTimeout)
    : contextFactory_(std::move(contextFactory)),
      log_(logger),
      operationTimeout_(operationTimeout),
      listVersion_(NextListVersion()) {}

TSEDeviceList::~TSEDeviceList() {
  for (const auto& device : tses_) device->Remove();
}

template <class Wait>
auto TSEDeviceList::outsideQueryBlock(Wait&& wait) {
  if (!queriesBlocked_) return wait();
  deviceQueryMutex_.unlock();
  // Taken again on every way out: the pass that called expects to hold it.
  struct Reblock {
    std::shared_mutex& mutex;
    ~Reblock() { mutex.lock(); }
  } reblock{deviceQueryMutex_};
  return wait();
}

std::shared_ptr<SessionCounter> TSEDeviceList::counterFor(const std::string& serialNumber) {
  auto& counter = counters_[serialNumber];
  if (!counter) counter = std::make_shared<SessionCounter>(tokenMarks_, serialNumber);
  return counter;
}

void TSEDeviceList::KeepTokensIn(std::shared_ptr<const TokenMarks> marks) {
  std::unique_lock lock(rwMutex_);
  tokenMarks_ = std::move(marks);
}

void TSEDeviceList::keepWhileSessionRuns(const std::shared_ptr<TSEDevice>& device) {
  // Devices whose session has ended since are let go (their context is freed already).
  std::erase_if(removedWithSessions_, [](const auto& removed) { return !removed->SessionHeld(); });
  if (device && device->SessionHeld()) removedWithSessions_.push_back(device);
}

// ------------------------------------------------------------------------------- admission

void TSEDeviceList::AddTSE(const std::string& path, std::chrono::system_clock::time_point timeNow) {
  if (getTSEByPath(path).second) return;

  auto opened = contextFactory_(path);
  if (!opened) {
    log_.Error("Failed to create WORM context ({:q}), skipped adding TSE: {}", opened.error(), path);
    return;
  }
  PendingContext pending(std::move(*opened));
  try {
    admit(path, timeNow, pending);
  } catch (const std::exception& failure) {
    // The admission of one TSE is a recovery point: the pass goes on with the next mount point.
    log_.Error("A panic occurred while adding TSE {}: {}", path, failure.what());
    if (pending.NeedsFreeing()) pending.Free();
  }
}

void TSEDeviceList::admit(const std::string& path, std::chrono::system_clock::time_point timeNow,
                          PendingContext& pending) {
  TSEContext& context = pending.Context();

  const auto identifier = context.CustomizationIdentifier();
  if (!identifier) {
    log_.Error("Failed to read customization identifier ({:q}), skipped adding TSE: {}", identifier.error(), path);
    return pending.Free();
  }
  const auto development = context.IsDevelopmentFirmware();
  if (!development) {
    log_.Error("Failed to check development TSE status ({:q}), skipped adding TSE: {}", development.error(), path);
    return pending.Free();
  }
  const bool supported = IndexOf(GetSupportedCustomizationIdentifiers(), *identifier).second;
  if (!supported && !*development) {
    log_.Warn("Unsupported TSE detected, skipped adding TSE: {}", path);
    return pending.Free();
  }
  const auto expiration = context.CertificateExpirationDate();
  if (!expiration) {
    log_.Error("Failed to read certificate expiration date ({:q}), skipped adding TSE: {}", expiration.error(), path);
    return pending.Free();
  }
  if (timeNow > AddCalendarMonths(*expiration, kCertificateGraceMonths) && !*development) {
    log_.Warn("TSE certificate has expired more than 3 months ago, skipped adding TSE: {}", path);
    return pending.Free();
  }
  const auto serialNumber = context.GetSerialNumber();
  if (!serialNumber) {
    log_.Error("Failed to get serial number ({:q}), skipped adding TSE: {}", serialNumber.error(), path);
    return pending.Free();
  }

  if (const auto existing = getTSEBySerialNumber(*serialNumber).second) {
    const std::string existingPath = existing->Mountpoint();
    // The death check waits for a call that a session runs on the existing device right now.
    if (!outsideQueryBlock([&] { return existing->DoDeathCheck(); })) {
      log_.Info("TSE {} is already present at mountpoint {}. Ignoring mountpoint {}.", existing->SerialNumber(),
                existingPath, path);
      return pending.Free();
    }
    log_.Info("TSE {} is already present at mountpoint {} but not-responding and will be replaced with mountpoint {}.",
              existing->SerialNumber(), existingPath, path);
    RemoveTSE(existingPath);
  }

  if (const std::int32_t interval = GetTSEKeepAliveInterval(); interval != 0) {
    log_.Debug("Configuring TSE keep-alive with {}s", interval);
    if (const auto configured = context.KeepAliveConfigure(interval); !configured) {
      log_.Error("Failed to configure keep-alive ({:q}), skipped adding TSE: {}", configured.error(), path);
      return pending.Free();
    }
  }

  // The device owns the context from here on: should anything below fail, its destruction
  // frees the context, so it is freed once either way.
  std::shared_ptr<SessionCounter> counter;
  {
    std::unique_lock lock(rwMutex_);
    counter = counterFor(*serialNumber);
  }
  auto device = std::make_shared<TSEDevice>(pending.Take(), *serialNumber, log_, operationTimeout_, std::move(counter));
  std::unique_lock lock(rwMutex_);
  tses_.push_back(std::move(device));
  listVersion_.store(NextListVersion(), std::memory_order_release);
  log_.Info("TSE added, Serial Number: {}, Path: {}", *serialNumber, path);
  print();
}

void TSEDeviceList::AddTSEs(const std::vector<std::string>& pathList, std::chrono::system_clock::time_point timeNow) {
  for (const auto& path : pathList) AddTSE(path, timeNow);
}

// --------------------------------------------------------------------------------- removal

void TSEDeviceList::RemoveTSE(const std::string& path) {
  const auto device = getTSEByPath(path).second;
  if (!device) {
    log_.Error("Cannot remove a non existent TSE: {}", path);
    return;
  }
  // Out of the list first, with the lookups held back: lock requests that wait for it are
  // refused now, and no request finds it any more.
  device->Retire();
  {
    std::unique_lock lock(rwMutex_);
    // The detection thread is the only writer, so the device is still listed; found again by
    // identity rather than by the position seen before.
    std::erase(tses_, device);
    listVersion_.store(NextListVersion(), std::memory_order_release);
    log_.Info("TSE removed, Serial Number: {}, Path: {}", device->SerialNumber(), device->Mountpoint());
    print();
  }
  // Outside every lock of the list: this waits for an operation that a request runs on the
  // device right now, then frees the context.
  outsideQueryBlock([&] { device->Remove(); });
  std::unique_lock lock(rwMutex_);
  keepWhileSessionRuns(device);
}

// --------------------------------------------------------------------------------- lookups

std::pair<std::size_t, std::shared_ptr<TSEDevice>> TSEDeviceList::GetTSEBySerialNumber(
    const std::string& serialNumber) {
  std::shared_lock queries(deviceQueryMutex_);
  return getTSEBySerialNumber(serialNumber);
}

TSEDeviceList::Found TSEDeviceList::getTSEBySerialNumber(const std::string& serialNumber) {
  std::shared_lock lock(rwMutex_);
  for (std::size_t i = 0; i < tses_.size(); ++i) {
    if (tses_[i]->SerialNumber() == serialNumber) return {i, tses_[i]};
  }
  return {0, nullptr};
}

TSEDeviceList::Found TSEDeviceList::getTSEByPath(const std::string& path) {
  std::shared_lock lock(rwMutex_);
  for (std::size_t i = 0; i < tses_.size(); ++i) {
    if (tses_[i]->Mountpoint() == path) return {i, tses_[i]};
  }
  return {0, nullptr};
}

std::vector<std::string> TSEDeviceList::SerialNumberList() {
  std::uint64_t ignored = 0;
  return SerialNumberList(ignored);
}

std::vector<std::string> TSEDeviceList::SerialNumberList(std::uint64_t& version) {
  std::shared_lock lock(rwMutex_);
  version = listVersion_.load(std::memory_order_relaxed);
  std::vector<std::string> serialNumbers;
  serialNumbers.reserve(tses_.size());
  for (const auto& device : tses_) serialNumbers.push_back(device->SerialNumber());
  return serialNumbers;
}

std::vector<std::string> TSEDeviceList::GetTSEMountpoints() {
  std::shared_lock lock(rwMutex_);
  std::vector<std::string> mountpoints;
  mountpoints.reserve(tses_.size());
  for (const auto& device : tses_) mountpoints.push_back(device->Mountpoint());
  return mountpoints;
}

std::vector<std::shared_ptr<TSEDevice>> TSEDeviceList::Devices() {
  std::shared_lock lock(rwMutex_);
  return tses_;
}

std::size_t TSEDeviceList::RemovedWithSessionsForTesting() {
  std::unique_lock lock(rwMutex_);
  keepWhileSessionRuns(nullptr);
  return removedWithSessions_.size();
}

std::size_t TSEDeviceList::Length() {
  std::shared_lock lock(rwMutex_);
  return tses_.size();
}

void TSEDeviceList::Print() {
  std::shared_lock lock(rwMutex_);
  print();
}

void TSEDeviceList::print() {
  if (tses_.empty()) {
    log_.Info("Connected TSEs: None");
    return;
  }
  log_.Info("Connected TSEs:");
  for (const auto& device : tses_) {
    log_.Info("\tSerial Number: {}, Path: {}", device->SerialNumber(), device->Mountpoint());
  }
}

// -------------------------------------------------------------------- settings and blocking

TSEDeviceList& TSEDeviceList::SetSupportedCustomizationIdentifiers(std::vector<std::string> identifiers) {
  std::unique_lock lock(rwMutex_);
  supportedCustomizationIdentifiers_ = std::move(identifiers);
  return *this;
}

std::vector<std::string> TSEDeviceList::GetSupportedCustomizationIdentifiers() {
  std::shared_lock lock(rwMutex_);
  return supportedCustomizationIdentifiers_;
}

TSEDeviceList& TSEDeviceList::SetTSEKeepAliveInterval(std::int32_t interval) {
  std::unique_lock lock(rwMutex_);
  tseKeepAliveInterval_ = interval;
  return *this;
}

std::int32_t TSEDeviceList::GetTSEKeepAliveInterval() {
  std::shared_lock lock(rwMutex_);
  return tseKeepAliveInterval_;
}

void TSEDeviceList::BlockAllDeviceQueries() {
  deviceQueryMutex_.lock();
  queriesBlocked_ = true;
}

void TSEDeviceList::UnBlockAllDeviceQueries() {
  queriesBlocked_ = false;
  deviceQueryMutex_.unlock();
}

}  // namespace ornika
