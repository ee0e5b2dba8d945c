#include "http/net_address.hpp"

#include <gtest/gtest.h>

namespace ornika {
namespace {

namespace ip = boost::asio::ip;

// A peer's address as the connection table keys it and as log lines and handlers see it; an IPv4
// client reaching a socket that listens on every address arrives IPv4-mapped, and is written as
// the IPv4 client it is.
TEST(NetAddressTest, PeersAreWrittenInTheirOwnForm) {
  const struct {
    const char* address;
    const char* peer;
    const char* text;
  } cases[] = {
      {"192.168.1.20", "192.168.1.20", "192.168.1.20:51234"},
      {"fe80::1", "fe80::1", "[fe80::1]:51234"},
      {"::ffff:192.168.1.20", "192.168.1.20", "192.168.1.20:51234"},
      {"::1", "::1", "[::1]:51234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const ip::tcp::endpoint peer(ip::make_address(c.address), 51234);
    EXPECT_EQ(PeerAddress(peer).to_string(), c.peer);
    EXPECT_EQ(RemoteAddressText(peer), c.text);
  }
}

// The text form of a listen address, for callers that have one: split at the last colon, the port
// a number (0 for one the system picks).
TEST(NetAddressTest, ListenAddressTextIsSplitAtItsLastColon) {
  const struct {
    const char* text;
    const char* host;
    int port;  // -1: refused
    const char* error;
  } cases[] = {
      {"127.0.0.1:0", "127.0.0.1", 0, ""},
      {"[::1]:4433", "[::1]", 4433, ""},
      {"::1:4433", "::1", 4433, ""},
      {":8443", "", 8443, ""},
      {"127.0.0.1", "", -1, "address 127.0.0.1: missing port in address"},
      {"127.0.0.1:https", "", -1, "address 127.0.0.1:https: invalid port"},
      {"127.0.0.1:65536", "", -1, "address 127.0.0.1:65536: invalid port"},
      {"127.0.0.1:", "", -1, "address 127.0.0.1:: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseListenAddress(c.text);
    if (c.port < 0) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed) << parsed.error().Text();
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(ListenAddressText(*parsed), c.text);
  }
}

// The host as configured: an IPv6 address with or without its brackets, or none for every address.
TEST(NetAddressTest, ListenAddressesResolveToTheirEndpoint) {
  const struct {
    ListenAddress address;
    const char* endpointAddress;
  } cases[] = {
      {{"127.0.0.1", 4433}, "127.0.0.1"},
      {{"[::1]", 4433}, "::1"},
      {{"::1", 4433}, "::1"},
      {{"", 4433}, "::"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ListenAddressText(c.address));
    const auto endpoint = ResolveListenAddress(c.address);
    ASSERT_TRUE(endpoint) << endpoint.error().Text();
    EXPECT_EQ(endpoint->address().to_string(), c.endpointAddress);
    EXPECT_EQ(endpoint->port(), 4433);
  }
}

}  // namespace
}  // namespace ornika
