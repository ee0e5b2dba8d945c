// Network addresses as the server writes and reads them: a peer's address as "address:port"
// (IPv6 as "[address]:port"), and the listen address "IP:port".
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "common/error.hpp"

namespace ornika {

// The peer's address; an IPv4 peer reached over an IPv6 socket in its IPv4 form.
boost::asio::ip::address PeerAddress(const boost::asio::ip::tcp::endpoint& peer);

// "192.168.1.20:51234", "[fe80::1]:51234", with the address as PeerAddress gives it.
std::string RemoteAddressText(const boost::asio::ip::tcp::endpoint& peer);

// The endpoint to listen on for "host:port": host an IP address, "[IPv6]", a name, or empty for
// every address; port a number or service name.
[[nodiscard]] Result<boost::asio::ip::tcp::endpoint> ResolveListenAddress(const std::string& address);

}  // namespace ornika
