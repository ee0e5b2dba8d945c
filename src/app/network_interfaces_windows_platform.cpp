// Windows enumeration of the network interfaces with GetAdaptersAddresses: every adapter with its
// interface index, and its unicast addresses (which come with a prefix) and then its anycast
// addresses (which do not), IPv4 and IPv6; GroupByInterface puts them in the system's order by
// index. Multicast and DNS-server entries are not asked for. Link with iphlpapi. (Windows headers define `interface` as
// a macro: no variable has that name here.)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the two above first.
#include <iphlpapi.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/network_interfaces.hpp"

namespace ornika {
namespace {

// The adapter list does not fit the buffer when adapters come and go between the size query and
// the call; a few attempts with the size the system asks for settle it.
constexpr int kMaxAttempts = 4;
constexpr ULONG kInitialBufferBytes = 16 * 1024;

std::vector<std::uint8_t> AddressBytes(const SOCKET_ADDRESS& socketAddress) {
  const sockaddr* address = socketAddress.lpSockaddr;
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, address, sizeof in);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in.sin_addr);
    return {bytes, bytes + 4};
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, address, sizeof in6);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6.sin6_addr);
    return {bytes, bytes + 16};
  }
  return {};
}

template <typename Entry>
void AppendAddresses(const Entry* first, const std::string& label, unsigned index, bool hasPrefix,
                     std::vector<ReportedAddress>& addresses) {
  for (const Entry* entry = first; entry != nullptr; entry = entry->Next) {
    auto bytes = AddressBytes(entry->Address);
    if (!bytes.empty())
      addresses.push_back(ReportedAddress{label, index, InterfaceAddress{std::move(bytes), hasPrefix}});
  }
}

// The adapter's interface index: the IPv4 one, or the IPv6 one of an adapter without IPv4.
unsigned InterfaceIndex(const IP_ADAPTER_ADDRESSES& adapter) {
  return adapter.IfIndex != 0 ? static_cast<unsigned>(adapter.IfIndex) : static_cast<unsigned>(adapter.Ipv6IfIndex);
}

Error AdaptersError(ULONG code) {
  return NewError("network interfaces: GetAdaptersAddresses failed with error " + std::to_string(code));
}

}  // namespace

Result<std::vector<NetworkInterface>> ListNetworkInterfaces() {
  constexpr ULONG kFlags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = kInitialBufferBytes;
  // Elements of max_align_t keep the records the system writes suitably aligned.
  std::vector<std::max_align_t> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < kMaxAttempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign(size / sizeof(std::max_align_t) + 1, std::max_align_t{});
    size = static_cast<ULONG>(buffer.size() * sizeof(std::max_align_t));
    result =
        GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result == ERROR_NO_DATA) return std::vector<NetworkInterface>{};  // no adapter at all
  if (result != ERROR_SUCCESS) return std::unexpected(AdaptersError(result));

  std::vector<std::pair<std::string, unsigned>> links;
  std::vector<ReportedAddress> addresses;
  for (const auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    const std::string name = adapter->AdapterName != nullptr ? adapter->AdapterName : "";
    const unsigned index = InterfaceIndex(*adapter);
    links.emplace_back(name, index);
    AppendAddresses(adapter->FirstUnicastAddress, name, index, true, addresses);
    AppendAddresses(adapter->FirstAnycastAddress, name, index, false, addresses);
  }
  return GroupByInterface(links, addresses);
}

}  // namespace ornika
