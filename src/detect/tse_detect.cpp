/*
 * Finds TSEs by looking for a marker file at each candidate mountpoint and keeps the device list
 * in step with what is mounted. StartTSEListener fills the list in a first pass, then stays in
 * listenForTSEs, which pauses, searches and synchronizes until a stop is requested. The stop token
 * is checked between devices as well as between passes, so a stop does not have to wait for a
 * whole pass.
 */
#include "detect/tse_detect.hpp"

#include <algorithm>

#include "common/format.hpp"
#include "common/utils.hpp"
#include "config/constants.hpp"
#include "detect/pause.hpp"

namespace ornika {

namespace {

// Holds back every lookup by serial number for the life of a detection pass.
class DeviceQueryBlock {
 public:
  // Blocking in the constructor and unblocking in the destructor ties the two together, so an
  // early return cannot leave lookups blocked.
  explicit DeviceQueryBlock(TSEDeviceList& list) : list_(list) { list_.BlockAllDeviceQueries(); }
  ~DeviceQueryBlock() { list_.UnBlockAllDeviceQueries(); }
  DeviceQueryBlock(const DeviceQueryBlock&) = delete;
  DeviceQueryBlock& operator=(const DeviceQueryBlock&) = delete;

 private:
  TSEDeviceList& list_;
};

}  // namespace

// Does not return until `quit` is requested, so it needs a thread of its own or a caller that can
// wait.
void StartTSEListener(TSEDeviceList& connectedTSEs, const std::string& mountpoint,
                      const std::vector<std::string>& supportedIdentifiers, const std::stop_token& quit,
                      std::chrono::nanoseconds refreshTime, const WallClock& now, std::int32_t tseKeepAliveInterval,
                      Logger& logger, const DetectionProgress& progress) {
  if (progress) progress(DetectionStep::PassBegins);
  // A search that fails at start finds nothing; the loop's passes try again.
  const std::vector<std::string> found = searchForTSEs(mountpoint).value_or(std::vector<std::string>{});
  // The list receives both settings before its first AddTSE.
  connectedTSEs.SetSupportedCustomizationIdentifiers(supportedIdentifiers);
  connectedTSEs.SetTSEKeepAliveInterval(tseKeepAliveInterval);
  // One clock reading serves every device added in this pass.
  const auto timeNow = now();
  for (const auto& path : found) {
    if (quit.stop_requested()) return;
    connectedTSEs.AddTSE(path, timeNow);
  }
  connectedTSEs.Print();
  if (progress) progress(DetectionStep::PassEnded);
  listenForTSEs(connectedTSEs, mountpoint, quit, refreshTime, now, logger, progress);
}

void listenForTSEs(TSEDeviceList& connectedTSEs, const std::string& mountpoint, const std::stop_token& quit,
                   std::chrono::nanoseconds refreshTime, const WallClock& now, Logger& logger,
                   const DetectionProgress& progress) {
  const auto tell = [&progress](DetectionStep step) {
    if (progress) progress(step);
  };
  logger.Debug("Listen for TSEs");
  while (!quit.stop_requested()) {
    // The pause comes first because StartTSEListener has just made a pass of its own.
    if (PauseUnlessStopped(quit, refreshTime)) return;
    tell(DetectionStep::PassBegins);
    const auto mounted = searchForTSEs(mountpoint);
    // A failed search skips the synchronization and leaves the list as it is. Treating it as an
    // empty result would remove every connected TSE.
    if (!mounted) {
      logger.Warn("Failed to retrieve list of connected TSEs, error: {}", mounted.error());
    } else {
      synchronizeConnectedTSEsWithMountedTSEs(connectedTSEs, *mounted, now(), logger, quit);
    }
    tell(DetectionStep::PassEnded);
  }
}

Result<std::vector<std::string>> searchForTSEs(const std::string& mountpoint) {
  auto candidates = mountpointToTSEPaths(mountpoint);
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<std::string> withTSE;
  for (auto& candidate : *candidates) {
    // The marker file's existence alone decides; the path is moved only after the check has used
    // it.
    if (deviceIsATSE(candidate)) withTSE.push_back(std::move(candidate));
  }
  return withTSE;
}

std::string joinMountRoot(const std::string& root, const std::string& name) {
  // Drops all trailing slashes so that exactly one joins the parts: "/media/x//" and "a" give
  // "/media/x/a". A root of only slashes, or an empty one, leaves nothing before the slash and
  // gives "/a".
  const auto end = root.find_last_not_of('/');
  const std::string trimmed = end == std::string::npos ? std::string() : root.substr(0, end + 1);
  return trimmed + "/" + name;
}

std::string markerFilePath(const std::string& path, const std::string& targetOS) {
  return ToPlatformPath(path + "/" + kTSEMarkerFileName, targetOS);
}

bool deviceIsATSE(const std::string& path) { return FileExists(markerFilePath(path, targetOS)); }

void synchronizeConnectedTSEsWithMountedTSEs(TSEDeviceList& connectedTSEs, const std::vector<std::string>& mountedTSEs,
                                             std::chrono::system_clock::time_point timeNow, Logger& logger,
                                             const std::stop_token& quit) {
  // Held until the function returns, so lookups wait through the removals and the additions
  // together.
  const DeviceQueryBlock block(connectedTSEs);

  for (const auto& connected : connectedTSEs.GetTSEMountpoints()) {
    if (quit.stop_requested()) return;
    if (!ContainsString(mountedTSEs, connected)) connectedTSEs.RemoveTSE(connected);
  }
  // Runs after the unmounted devices are removed and before the additions, so a dead device whose
  // mountpoint is still mounted is handed to AddTSE again in the same pass.
  for (const auto& device : connectedTSEs.Devices()) {
    if (quit.stop_requested()) return;
    if (!device->IsDead()) continue;
    logger.Warn("Removing not-responding TSE {} at mountpoint {}", device->SerialNumber(),
                Quoted(device->Mountpoint()));
    connectedTSEs.RemoveTSE(device->Mountpoint());
  }
  // Passes every mounted path, including those of devices already in the list.
  for (const auto& mounted : mountedTSEs) {
    if (quit.stop_requested()) return;
    connectedTSEs.AddTSE(mounted, timeNow);
  }
}

}  // namespace ornika
