// Linux enumeration of the network interfaces with getifaddrs. The system reports every link
// first (AF_PACKET entries, in interface-index order) and then the addresses, so interfaces are
// kept in the order of their first entry and each collects its addresses in the order reported.
#include "app/network_interfaces.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace ornika {
namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const noexcept { freeifaddrs(list); }
};

NetworkInterface& InterfaceNamed(std::vector<NetworkInterface>& interfaces, const std::string& name) {
  auto it = std::find_if(interfaces.begin(), interfaces.end(),
                         [&](const NetworkInterface& i) { return i.name == name; });
  if (it != interfaces.end()) return *it;
  interfaces.push_back(NetworkInterface{name, {}});
  return interfaces.back();
}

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
    return std::unexpected(NewError(std::string("network interfaces: ") + std::strerror(errno)));
  }
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  std::vector<NetworkInterface> interfaces;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    NetworkInterface& interface = InterfaceNamed(interfaces, entry->ifa_name);
    const sockaddr* address = entry->ifa_addr;
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) {
      continue;
    }
    interface.addresses.push_back(InterfaceAddress{AddressBytes(address), entry->ifa_netmask != nullptr});
  }
  return interfaces;
}

}  // namespace ornika
