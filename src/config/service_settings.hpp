// The settings the running service works with, resolved once at start-up from the configuration
// file and the build's flavour, and handed down from there: the parts below the start-up take what
// they need from this value (the listen address, the flavour's identifiers, clients per TSE and
// product name) and never look the flavour up by name or take a setting's text apart.
#pragma once

#include <string>

#include "common/error.hpp"
#include "common/listen_address.hpp"
#include "config/configuration.hpp"
#include "config/constants.hpp"

namespace ornika {

struct ServiceSettings {
  Configuration configuration;  // as read, with the defaults filled in: what the banner shows
  ListenAddress listenAddress;  // the configured address and port, the port as a number
  std::string flavorName;
  Flavor flavor;
  std::string targetOS;
  std::string appInstallationPath;
  std::string certificatePath;  // server.crt and server.key in the installation folder
  std::string keyPath;
};

// The settings for `configuration` (as ReadConfig returns it) and the flavour named `flavorName`.
// Fails with "The flavor: %s is not supported" for a name that is not in the table, and with the
// configuration's own message for a Port that is not a number from 1 to 65535.
[[nodiscard]] Result<ServiceSettings> ResolveServiceSettings(const Configuration& configuration,
                                                             const std::string& flavorName, const std::string& targetOS,
                                                             const std::string& appInstallationPath);

}  // namespace ornika
