/*
 * Holds the flavour table and the build's own values, and turns them into paths.
 * AssertValidBuildFlavor settles the flavour name first; GetAppInstallationPath then looks up the
 * folder under that name, and InstallationFilePath appends a file name to it. The target OS is
 * passed in as a parameter, so both path forms can be produced by any build.
 */
#include "config/constants.hpp"

#include <algorithm>

#include "build_info.hpp"
#include "common/format.hpp"
#include "common/panic.hpp"

namespace ornika {

const std::map<std::string, Flavor> SupportedFlavors = {
    {"Torva", {{"VOTA", "KL47"}, 50, "TORVA Ornika Connector", "C:\\Dalvex\\Ornika", "/opt/ornikaconnector"}},
    {"Felbrin", {{"FEZN"}, 3, "Felbrin Ornika Connector", "C:\\Dalvex\\Ornika", "/opt/ornikaconnector"}},
    {"Quandel", {{"NEBK"}, 3, "Quandel Ornika Connector", "C:\\Quandel\\Ornika", "/opt/ornikaconnector"}},
    {"DalvexDistribution",
     {{"NEBK", "HOLM", "FEZN"},
      5,
      "Dalvex Ornika Connector (Distribution)",
      "C:\\Dalvex\\Ornika",
      "/opt/ornikaconnector"}},
    {"DalvexDistribution_lite",
     {{"NEBK", "HOLM", "FEZN"},
      3,
      "Dalvex Ornika Connector Lite (Distribution)",
      "C:\\Dalvex\\Ornika",
      "/opt/ornikaconnector"}},
    {"DalvexDirectCustomer",
     {{"KL47", "NEBK", "HOLM", "FEZN"}, 5, "Dalvex Ornika Connector", "C:\\Dalvex\\Ornika", "/opt/ornikaconnector"}},
};

std::string flavorName = build::kFlavor;
std::string version = build::kVersion;
const std::string targetOS = build::kTargetOS;

// Changes the caller's string in place, so an empty name is already the default when the table is
// checked.
void AssertValidBuildFlavor(std::string& buildFlavor) {
  if (buildFlavor.empty()) buildFlavor = kDefaultFlavorName;
  if (!SupportedFlavors.contains(buildFlavor)) {
    // Raised directly: this runs before the logger exists, and the failure is not logged.
    throw Panic(fmt::format("The flavor: {} is not supported", buildFlavor));
  }
}

std::string GetAppInstallationPath(const std::string& buildFlavor, const std::string& targetOS,
                                   const std::string& relocatedDir) {
  // A relocated folder wins before the table is consulted, so the flavour name is not checked on
  // this path.
  if (!relocatedDir.empty()) return relocatedDir;
  // at() throws std::out_of_range for a name that is not in the table.
  const Flavor& flavor = SupportedFlavors.at(buildFlavor);
  return targetOS == kTargetWindows ? flavor.winInstallationPath : flavor.linuxInstallationPath;
}

std::string ToPlatformPath(const std::string& path, const std::string& targetOS) {
  if (targetOS != kTargetWindows) return path;
  std::string converted = path;
  std::replace(converted.begin(), converted.end(), '/', '\\');
  return converted;
}

std::string InstallationFilePath(const std::string& appInstallationPath, const std::string& fileName,
                                 const std::string& targetOS) {
  // Adds no separator: the file name must bring its own leading slash. On Windows
  // "C:\Dalvex\Ornika" and "/server.crt" give "C:\Dalvex\Ornika\server.crt".
  return ToPlatformPath(appInstallationPath + fileName, targetOS);
}

}  // namespace ornika
