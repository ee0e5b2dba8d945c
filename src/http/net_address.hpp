// Network addresses as the server writes and reads them: a peer's address as "address:port"
// (IPv6 as "[address]:port"), and the address to listen on.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "common/error.hpp"
#include "common/listen_address.hpp"

namespace ornika {

// The peer's address; an IPv4 peer reached over an IPv6 socket in its IPv4 form.
boost::asio::ip::address PeerAddress(const boost::asio::ip::tcp::endpoint& peer);

// "192.168.1.20:51234", "[fe80::1]:51234", with the address as PeerAddress gives it.
std::string RemoteAddressText(const boost::asio::ip::tcp::endpoint& peer);

// A listen address written "host:port" ("[IPv6]:port"; an empty host for every address), split at
// its last colon; the port a number from 0 to 65535.
[[nodiscard]] Result<ListenAddress> ParseListenAddress(const std::string& text);

// The endpoint to listen on: the host an IP address, "[IPv6]", a name, or empty for every address.
[[nodiscard]] Result<boost::asio::ip::tcp::endpoint> ResolveListenAddress(const ListenAddress& address);

}  // namespace ornika
