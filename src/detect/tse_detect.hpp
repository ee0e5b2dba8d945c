// The detection loop: finds the TSEs among the mount points (a mount point carries one when the
// file "TSE_INFO.DAT" exists at its top level) and keeps the connected-TSE list in line with
// them, one pass every `refreshTime` plus the length of a pass. It runs on a thread of its own and
// is the only writer of the list.
//
// The mount points searched are the platform's: on Windows the drive letters A: to Z:; on Linux
// the sub-folders of the configured mount root.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "devices/tse_device_list.hpp"
#include "logging/logger.hpp"

namespace ornika {

// The marker whose presence at a mount point's top level shows a TSE.
inline constexpr const char* kTSEMarkerFileName = "TSE_INFO.DAT";

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Told on the detection thread when a pass begins and when it has ended (the admissions at start
// are the first pass): a thread stuck in a pass can be told from one that pauses between passes.
enum class DetectionStep { PassBegins, PassEnded };
using DetectionProgress = std::function<void(DetectionStep)>;

// Admits the TSEs found at start that carry one of `supportedIdentifiers` (the flavour's
// customization identifiers), then runs the loop; returns only when a stop is requested through
// `quit`, which also ends the admissions at start between two TSEs.
void StartTSEListener(TSEDeviceList& connectedTSEs, const std::string& mountpoint,
                      const std::vector<std::string>& supportedIdentifiers, const std::stop_token& quit,
                      std::chrono::nanoseconds refreshTime, const WallClock& now, std::int32_t tseKeepAliveInterval,
                      Logger& logger = log, const DetectionProgress& progress = {});

// Pause, search, pass; again until a stop is requested through `quit` (also during a pause).
void listenForTSEs(TSEDeviceList& connectedTSEs, const std::string& mountpoint, const std::stop_token& quit,
                   std::chrono::nanoseconds refreshTime, const WallClock& now, Logger& logger = log,
                   const DetectionProgress& progress = {});

// The candidate mount points that carry a TSE, in the candidates' order.
[[nodiscard]] Result<std::vector<std::string>> searchForTSEs(const std::string& mountpoint);

// The platform's candidate mount points (Linux: under the mount root `mountpoint`; Windows: the
// drive letters, `mountpoint` unused).
[[nodiscard]] Result<std::vector<std::string>> mountpointToTSEPaths(const std::string& mountpoint);

// "A:" to "Z:", in order.
std::vector<std::string> mountpointToTSEPathsWindows();

// The mount root and a folder name in it joined by exactly one "/" (however many "/" end the root).
std::string joinMountRoot(const std::string& root, const std::string& name);

// The path of the marker file of mount point `path`, in the form of `targetOS`.
std::string markerFilePath(const std::string& path, const std::string& targetOS);

bool deviceIsATSE(const std::string& path);

// One detection pass: with device queries held back, removes the devices whose mount point has
// gone, then those that stopped responding, then offers every mounted TSE for admission. A stop
// requested through `quit` ends the pass between two TSEs (a slow TSE holds a stop back by the
// call it is in, not by the rest of the pass); what is left undone is the stop's to finish.
void synchronizeConnectedTSEsWithMountedTSEs(TSEDeviceList& connectedTSEs, const std::vector<std::string>& mountedTSEs,
                                             std::chrono::system_clock::time_point timeNow, Logger& logger = log,
                                             const std::stop_token& quit = {});

}  // namespace ornika
