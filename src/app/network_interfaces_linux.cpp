// Linux enumeration of the network interfaces with getifaddrs. The system reports every link
// (AF_PACKET entries) and then the addresses, each under its label; a further address of an
// interface may carry an alias label ("eth0:1") for which no link is reported. Each address is
// given the index of its interface (the kernel resolves an alias label to its interface), and
// GroupByInterface keeps the system's order by index.
#include "app/network_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/system_error.hpp"

namespace ornika {
namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};

std::vector<std::uint8_t> AddressBytes(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in.sin_addr);
    return {bytes, bytes + 4};
  }
  sockaddr_in6 in6{};
  std::memcpy(&in6, address, sizeof in6);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr);
  return {bytes, bytes + 16};
}

}  // namespace

Result<std::vector<NetworkInterface>> ListNetworkInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) {
    return std::unexpected(NewError("network interfaces: " + ErrnoText(errno)));
  }
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  std::vector<std::pair<std::string, unsigned>> links;
  std::vector<ReportedAddress> addresses;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    const std::string label = entry->ifa_name;
    const sockaddr* address = entry->ifa_addr;
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
      if (address != nullptr && address->sa_family == AF_PACKET)
        links.emplace_back(label, ::if_nametoindex(label.c_str()));
      continue;
    }
    addresses.push_back(ReportedAddress{label, ::if_nametoindex(label.c_str()),
                                        InterfaceAddress{AddressBytes(address), entry->ifa_netmask != nullptr}});
  }
  return GroupByInterface(links, addresses);
}

}  // namespace ornika
