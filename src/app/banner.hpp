// The start-up banner: product, configuration, versions, and the URLs under which POS clients
// reach the service. Every line is an info entry of the process-wide logger.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/network_interfaces.hpp"
#include "common/error.hpp"
#include "config/configuration.hpp"

namespace ornika {

using InterfaceLister = std::function<Result<std::vector<NetworkInterface>>()>;

// The addresses to show in the banner's URL lines. For any address but exactly "0.0.0.0" that
// address alone, unchecked. For "0.0.0.0" every IPv4 unicast address (also in IPv4-mapped IPv6
// form) that is not a loopback address, in dotted-decimal form, in the order the interfaces and
// their addresses are listed; repeats are kept. A failing enumeration is a panic.
std::vector<std::string> GetServerIPAddresses(const std::string& serverIP,
                                              const InterfaceLister& listInterfaces = ListNetworkInterfaces);

// Where the banner takes what it shows besides the configuration; tests replace them.
struct BannerSources {
  InterfaceLister listInterfaces = ListNetworkInterfaces;
  std::function<std::string()> libraryVersion;  // empty: the TSE library's own
};

// Writes the banner for the configuration and the flavour named `serverFlavor`. Sets the build's
// version text to "UNRELEASED DEV BUILD" when it is empty, for the rest of the process.
void PrintServerInformation(const Configuration& conf, const std::string& serverFlavor, const std::string& targetOS,
                            const BannerSources& sources = {});

}  // namespace ornika
