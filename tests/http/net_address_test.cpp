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

}  // namespace
}  // namespace ornika
