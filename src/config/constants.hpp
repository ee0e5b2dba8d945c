// The build flavours: every build holds the whole table and uses the one named when it was
// built. Also the build's own values (flavour name, version, target OS) and the paths of the
// files in the installation folder.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ornika {

// One flavour's product rules.
struct Flavor {
  std::vector<std::string> supportedCustomizationIdentifiers;  // compared exactly
  int maxNumClients = 0;  // POS clients per connected TSE before requests are slowed down
  std::string oemString;  // product name in the first banner line
  std::string winInstallationPath;
  std::string linuxInstallationPath;
};

// Flavour name (compared exactly) to its rules. Read-only; any thread may read it.
extern const std::map<std::string, Flavor> SupportedFlavors;

// The flavour a build with an empty flavour name runs as.
inline constexpr const char* kDefaultFlavorName = "DalvexDirectCustomer";

inline constexpr const char* kTargetWindows = "windows";
inline constexpr const char* kTargetLinux = "linux";

// The build's values. `flavorName` is settled by AssertValidBuildFlavor and `version` by the
// banner, both on the main thread before any other thread exists; read-only afterwards.
extern std::string flavorName;
// What the banner and --version show for a build without a version text.
inline constexpr const char* kUnreleasedVersion = "UNRELEASED DEV BUILD";
extern std::string version;
extern const std::string targetOS;

// Sets an empty name to the default flavour; a name that is not in the table is an unrecoverable
// failure "The flavor: %s is not supported" (not logged).
void AssertValidBuildFlavor(std::string& buildFlavor);

// The installation folder of the flavour for `targetOS` ("windows" or otherwise Linux), or
// `relocatedDir` when that is not empty.
std::string GetAppInstallationPath(const std::string& buildFlavor, const std::string& targetOS,
                                   const std::string& relocatedDir);

// Names appended to the installation folder.
inline constexpr const char* kConfigFileName = "/ornikaConfig.txt";
inline constexpr const char* kCertificateFileName = "/server.crt";
inline constexpr const char* kKeyFileName = "/server.key";
// The local certificate authority that signs server.crt: its certificate, which the tills trust,
// and its key (kept elsewhere where the installer says so).
inline constexpr const char* kAuthorityCertificateFileName = "/ca.crt";
inline constexpr const char* kAuthorityKeyFileName = "/ca.key";

// `path` with every "/" turned into "\" on Windows; unchanged on Linux.
std::string ToPlatformPath(const std::string& path, const std::string& targetOS);

// The installation folder joined with one of the names above, in the target's path form.
std::string InstallationFilePath(const std::string& appInstallationPath, const std::string& fileName,
                                 const std::string& targetOS);

}  // namespace ornika
