/*
 * Checks by table how CertificateIdentity turns host names and interface addresses into a
 * certificate's common name, DNS names and IP addresses. The lists are compared with their order:
 * in each case localhost and the two loopback addresses come first, even with no input at all, and
 * the machine's own entries follow as given.
 */
#include "app/certificate_identity.hpp"

#include <gtest/gtest.h>

namespace ornika {
namespace {

using Address = std::vector<std::uint8_t>;

const Address kLoopback4 = {127, 0, 0, 1};
const Address kLoopback6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The argument is taken by value so that its addresses can be moved into the interface.
NetworkInterface Interface(std::vector<Address> ips) {
  NetworkInterface i{"eth0", {}};
  for (auto& ip : ips) i.addresses.push_back(InterfaceAddress{std::move(ip), true});
  return i;
}

TEST(CertificateIdentityTest, NamesAndAddressesTillsCanUse) {
  const Address lan = {192, 168, 1, 20};
  const Address wifi = {10, 0, 0, 5};
  const Address mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 6};
  const Address global6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  const Address linkLocal6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  const Address unspecified4 = {0, 0, 0, 0};
  const Address otherLoopback = {127, 0, 1, 1};
  const struct {
    const char* what;
    std::vector<std::string> hostNames;
    std::vector<NetworkInterface> interfaces;
    // The first host name that a certificate can hold, else localhost. In the last case the name
    // with a space, the one with a leading hyphen and the empty one are passed over, which leaves
    // till.local.
    std::string commonName;
    std::vector<std::string> dnsNames;
    std::vector<Address> addresses;
  } cases[] = {
      {"no name, no interface", {}, {}, "localhost", {"localhost"}, {kLoopback4, kLoopback6}},
      {"short and full name, two interfaces",
       {"till", "till.shop.example"},
       {Interface({lan}), Interface({wifi, global6})},
       "till",
       {"localhost", "till", "till.shop.example"},
       {kLoopback4, kLoopback6, lan, wifi, global6}},
      {"loopback, link-local and unspecified left out, mapped in IPv4 form, repeats once",
       {"till", "till"},
       {Interface({otherLoopback, kLoopback6, linkLocal6, unspecified4, mapped, lan, lan})},
       "till",
       {"localhost", "till"},
       {kLoopback4, kLoopback6, {10, 0, 0, 6}, lan}},
      {"names a certificate cannot hold are left out",
       {"bad name", "-x", "", "till.local", "localhost"},
       {},
       "till.local",
       {"localhost", "till.local"},
       {kLoopback4, kLoopback6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HostIdentity identity = CertificateIdentity(c.hostNames, c.interfaces);
    EXPECT_EQ(identity.commonName, c.commonName);
    EXPECT_EQ(identity.dnsNames, c.dnsNames);
    EXPECT_EQ(identity.addresses, c.addresses);
  }
}

}  // namespace
}  // namespace ornika
