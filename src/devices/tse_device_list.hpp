// TSEDeviceList: the registry of connected TSEs. The detection thread is its only writer; request
// threads look devices up by serial number (waiting while a detection pass runs), list the
// serial numbers and count the devices.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/tse_device.hpp"
#include "worm/context.hpp"

namespace ornika {

class TSEDeviceList {
 public:
  // --- Used by the REST handlers and start-up (this public API is fixed) ---
  explicit TSEDeviceList(ContextFactory contextFactory);

  // Position and device of the first device with exactly this serial number, or (0, nullptr).
  std::pair<std::size_t, std::shared_ptr<TSEDevice>> GetTSEBySerialNumber(const std::string& serialNumber);
  std::vector<std::string> SerialNumberList();
  std::size_t Length();

  // --- Everything else: owned by the device-registry work ---
};

}  // namespace ornika
