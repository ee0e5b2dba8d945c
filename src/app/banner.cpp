/*
 * Logs the start-up summary and works out which addresses its URL lines show.
 * PrintServerInformation settles the version text first, logs the settings, then asks
 * GetServerIPAddresses for the hosts. A configured address passes straight through; the
 * all-interfaces one is expanded by listing the interfaces, reducing each address to IPv4 and
 * dropping loopback. A failed listing costs the URLs, not the start.
 */
#include "app/banner.hpp"

#include <cstdint>
#include <optional>

#include "config/constants.hpp"
#include "logging/logger.hpp"
#include "worm/tse_context.hpp"

namespace ornika {
namespace {

constexpr const char* kAllIPv4Interfaces = "0.0.0.0";
constexpr std::uint8_t kLoopbackFirstByte = 127;

// The four bytes of an IPv4 address, also when it comes in IPv4-mapped IPv6 form (::ffff:a.b.c.d).
std::optional<std::vector<std::uint8_t>> AsIPv4(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return ip;
  if (ip.size() != 16) return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    if (ip[i] != 0) return std::nullopt;
  }
  if (ip[10] != 0xff || ip[11] != 0xff) return std::nullopt;
  // The last four bytes are the IPv4 address: ten zeros, ff ff, then c0 a8 01 14 gives
  // 192.168.1.20.
  return std::vector<std::uint8_t>(ip.begin() + 12, ip.end());
}

// Needs at least four bytes, which AsIPv4's results have; the indexing is unchecked.
std::string DottedDecimal(const std::vector<std::uint8_t>& ipv4) {
  return std::to_string(ipv4[0]) + "." + std::to_string(ipv4[1]) + "." + std::to_string(ipv4[2]) + "." +
         std::to_string(ipv4[3]);
}

}  // namespace

std::vector<std::string> GetServerIPAddresses(const std::string& serverIP, const InterfaceLister& listInterfaces) {
  if (serverIP != kAllIPv4Interfaces) return {serverIP};
  auto interfaces = listInterfaces();
  // The list is only shown: a system that cannot give it (Windows at boot, before its network is
  // up) must not keep the service from starting.
  if (!interfaces) {
    log.Warn("The network interfaces cannot be listed, so no URL is shown: {}", interfaces.error());
    return {};
  }
  std::vector<std::string> addresses;
  for (const NetworkInterface& interface : *interfaces) {
    for (const InterfaceAddress& address : interface.addresses) {
      if (!address.hasPrefix) continue;  // anycast and other prefix-less addresses
      const auto ipv4 = AsIPv4(address.ip);
      if (!ipv4 || (*ipv4)[0] == kLoopbackFirstByte) continue;
      addresses.push_back(DottedDecimal(*ipv4));
    }
  }
  return addresses;
}

void PrintServerInformation(const Configuration& conf, const std::string& serverFlavor, const std::string& targetOS,
                            const BannerSources& sources) {
  // Must come before the server version line below, which would otherwise show nothing.
  if (version.empty()) version = kUnreleasedVersion;
  // GetLibraryVersion is called only when no replacement is set.
  const std::string libraryVersion = sources.libraryVersion ? sources.libraryVersion() : GetLibraryVersion();
  log.Info("Starting {}", SupportedFlavors.at(serverFlavor).oemString);
  log.Info("Configuration:");
  if (targetOS != kTargetWindows) log.Info("\tLinux Mount Root Directory: {}", conf.LinuxMountRootDirectory);
  log.Info("\tLog Level: {}", conf.LogLevel);
  log.Info("\tServer version: {}", version);
  log.Info("\tLibrary version: {}", libraryVersion);
  log.Info("");
  log.Info("You can use the following URLs to connect to this server:");
  // An empty list leaves the heading above without URLs.
  for (const std::string& address : GetServerIPAddresses(conf.IPAddress, sources.listInterfaces)) {
    log.Info("\thttps://{}:{}", address, conf.Port);
  }
}

}  // namespace ornika
