// The machine's network interfaces and their addresses, as the operating system reports them.
// The enumeration is platform code (one source file per system); the banner's choice of which
// addresses to show works on these plain values, so it is tested with made-up lists.
#pragma once

#include <cstdint>
#include <string>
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

// Every interface, up or not, in the order the system reports them, each with its addresses.
Result<std::vector<NetworkInterface>> ListNetworkInterfaces();

}  // namespace ornika
