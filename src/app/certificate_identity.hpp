// What the server certificate is made for: localhost and the loopback addresses, the machine's
// names and every address of its interfaces under which a till can reach it. Works on plain
// values, so it is tested with made-up machines.
#pragma once

#include <string>
#include <vector>

#include "app/network_interfaces.hpp"
#include "certs/host_identity.hpp"

namespace ornika {

// The common name is the first usable host name (else "localhost"). DNS names: "localhost", then
// each usable host name (letters, digits, hyphens and dots), each once. Addresses: 127.0.0.1 and
// ::1, then every interface address in the order given, IPv4-mapped ones in IPv4 form, without
// loopback, unspecified and IPv6 link-local addresses (a till cannot name those in a URL without
// its own interface), each once.
[[nodiscard]] HostIdentity CertificateIdentity(const std::vector<std::string>& hostNames,
                                               const std::vector<NetworkInterface>& interfaces);

}  // namespace ornika
