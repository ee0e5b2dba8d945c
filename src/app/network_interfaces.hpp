// The machine's network interfaces and their addresses, as the operating system reports them.
// The enumeration is platform code (one source file per system); the banner's choice of which
// addresses to show works on these plain values, so it is tested with made-up lists.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace ornika {

struct InterfaceAddress {
  // 4 bytes for IPv4, 16 for IPv6 (an IPv4 address may also come in IPv4-mapped IPv6 form).
  std::vector<std::uint8_t> ip;
  // True when the address comes with a network prefix (a unicast address of the interface);
  // false for anycast and other prefix-less addresses.
  bool hasPrefix = false;
};

struct NetworkInterface {
  std::string name;
  std::vector<InterfaceAddress> addresses;  // in the order the system reports them
};

// One address as the system's enumeration reports it: the label it carries (an alias label such
// as "eth0:1" for a further address of eth0), the index of its interface (0 when unknown) and the
// address.
struct ReportedAddress {
  std::string label;
  unsigned index = 0;
  InterfaceAddress address;
};

// The reported addresses grouped per interface: an alias label's addresses belong to the
// interface it labels (same index, or else the name before the ':'); interfaces in the order of
// their index (unknown indexes last, in the order first seen), each with its addresses in the
// order reported. `links` are the interfaces (name, index) that the system reports, also those
// without an address.
std::vector<NetworkInterface> GroupByInterface(const std::vector<std::pair<std::string, unsigned>>& links,
                                               const std::vector<ReportedAddress>& addresses);

// Every interface, up or not, in the system's order (by index), each with its addresses.
[[nodiscard]] Result<std::vector<NetworkInterface>> ListNetworkInterfaces();

}  // namespace ornika
