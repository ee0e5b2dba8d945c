/*
 * Combines the configuration with the flavour's table entry into one value, checking the flavour
 * name first and the port second, so a bad name is the error reported when both are wrong.
 */
#include "config/service_settings.hpp"

#include "common/format.hpp"

namespace ornika {

Result<ServiceSettings> ResolveServiceSettings(const Configuration& configuration, const std::string& flavorName,
                                               const std::string& targetOS, const std::string& appInstallationPath) {
  const auto flavor = SupportedFlavors.find(flavorName);
  if (flavor == SupportedFlavors.end()) {
    return std::unexpected(NewError(fmt::format("The flavor: {} is not supported", flavorName)));
  }
  // An empty Port fails here too; ReadConfig has to fill in the default beforehand.
  const auto port = ParseTCPPort(configuration.Port);
  if (!port) return std::unexpected(PortError(configuration.Port));
  // The flavour's rules are copied out of the table, not referred to.
  return ServiceSettings{
      .configuration = configuration,
      .listenAddress = {.host = configuration.IPAddress, .port = *port},
      .flavorName = flavorName,
      .flavor = flavor->second,
      .targetOS = targetOS,
      .appInstallationPath = appInstallationPath,
      .certificatePath = InstallationFilePath(appInstallationPath, kCertificateFileName, targetOS),
      .keyPath = InstallationFilePath(appInstallationPath, kKeyFileName, targetOS),
  };
}

}  // namespace ornika
