// The names and addresses under which the tills reach this machine, as a server certificate
// lists them. Gathered by the command line from the host name and the network interfaces; plain
// values here, so that certificates are made and tested for any machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ornika {

struct HostIdentity {
  // The certificate's subject name: the host's own name.
  std::string commonName;
  // Host names (DNS entries of the subject alternative name), each once, localhost among them.
  std::vector<std::string> dnsNames;
  // Addresses: 4 bytes for IPv4, 16 for IPv6, each once, the loopback addresses among them.
  std::vector<std::vector<std::uint8_t>> addresses;
};

}  // namespace ornika
