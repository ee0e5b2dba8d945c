/*
 * Turns a peer's endpoint into text and listen text into an endpoint. PeerAddress settles the form
 * of an address before RemoteAddressText prints it. ParseListenAddress only splits the text and
 * checks the port, leaving any brackets in the host; ResolveListenAddress strips them and does the
 * lookup.
 */
#include "http/net_address.hpp"

#include <charconv>
#include <limits>
#include <string_view>

#include "common/format.hpp"

namespace ornika {

namespace ip = boost::asio::ip;

ip::address PeerAddress(const ip::tcp::endpoint& peer) {
  const ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

std::string RemoteAddressText(const ip::tcp::endpoint& peer) {
  const std::string port = std::to_string(peer.port());
  const ip::address address = PeerAddress(peer);
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

Result<ListenAddress> ParseListenAddress(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos)
    return std::unexpected(NewError(fmt::format("address {}: missing port in address", text)));
  const std::string_view port = std::string_view(text).substr(colon + 1);
  unsigned value = 0;
  // Parsing stops at the first non-digit, so "80x" leaves `end` short of the text's end; 70000
  // fits `unsigned` and is refused by the range check instead.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() ||
      value > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(NewError(fmt::format("address {}: invalid port", text)));
  }
  return ListenAddress{.host = text.substr(0, colon), .port = static_cast<std::uint16_t>(value)};
}

Result<ip::tcp::endpoint> ResolveListenAddress(const ListenAddress& address) {
  std::string host = address.host;
  // The resolver takes an IPv6 address bare: "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = std::to_string(address.port);

  // The resolver needs a context to be built on, but resolve() blocks here, so the context is
  // never run.
  boost::asio::io_context ioc;
  ip::tcp::resolver resolver(ioc);
  boost::system::error_code ec;
  const auto flags = ip::resolver_base::passive | ip::resolver_base::numeric_service;
  // No host: every address, IPv6 and IPv4 alike (the socket accepts both, see the server).
  const auto results =
      host.empty() ? resolver.resolve(ip::tcp::v6(), "", port, flags, ec) : resolver.resolve(host, port, flags, ec);
  if (ec || results.empty()) {
    return std::unexpected(
        NewError(fmt::format("listen tcp {}: {}", ListenAddressText(address), ec ? ec.message() : "no address found")));
  }
  // A name with several addresses yields only the first.
  return results.begin()->endpoint();
}

}  // namespace ornika
