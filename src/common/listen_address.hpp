// Where a server listens: a host and a port number, as the start-up settles them once, so that the
// server never has to take a joined "host:port" text apart again.
#pragma once

#include <cstdint>
#include <string>

namespace ornika {

struct ListenAddress {
  // An IP address (IPv6 also in square brackets), a host name, or empty for every address.
  std::string host;
  std::uint16_t port = 0;  // 0: one the system picks
};

// "host:port", the form in which messages name the address.
inline std::string ListenAddressText(const ListenAddress& address) {
  return address.host + ":" + std::to_string(address.port);
}

}  // namespace ornika
