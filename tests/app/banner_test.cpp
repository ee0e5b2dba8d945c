#include "app/banner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/panic.hpp"
#include "support/memory_log_output.hpp"

namespace ornika {
namespace {

using Bytes4 = std::vector<std::uint8_t>;

InterfaceAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool hasPrefix = true) {
  return InterfaceAddress{{a, b, c, d}, hasPrefix};
}

InterfaceAddress V6(std::vector<std::uint8_t> bytes, bool hasPrefix = true) {
  bytes.resize(16, 0);
  return InterfaceAddress{std::move(bytes), hasPrefix};
}

InterfaceAddress MappedV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::vector<std::uint8_t> bytes(10, 0);
  bytes.insert(bytes.end(), {0xff, 0xff, a, b, c, d});
  return InterfaceAddress{std::move(bytes), true};
}

InterfaceLister Listing(std::vector<NetworkInterface> interfaces) {
  return [interfaces] { return Result<std::vector<NetworkInterface>>(interfaces); };
}

TEST(GetServerIPAddressesTest, ChoosesIPv4UnicastNonLoopbackAddressesInReportedOrder) {
  struct Case {
    const char* name;
    std::vector<NetworkInterface> interfaces;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"ethernet before wireless, loopback left out",
       {{"lo", {V4(127, 0, 0, 1), V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})}},
        {"eth0", {V4(192, 168, 1, 20), V6({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 1})}},
        {"wlan0", {V4(10, 0, 0, 5)}}},
       {"192.168.1.20", "10.0.0.5"}},
      {"no interfaces", {}, {}},
      {"only loopback", {{"lo", {V4(127, 0, 0, 1), V4(127, 1, 2, 3)}}}, {}},
      {"interface without addresses", {{"eth0", {}}, {"eth1", {V4(172, 16, 0, 1)}}}, {"172.16.0.1"}},
      {"addresses without a prefix are skipped", {{"eth0", {V4(10, 1, 1, 1, false), V4(10, 1, 1, 2)}}}, {"10.1.1.2"}},
      {"IPv4-mapped IPv6 counts as IPv4", {{"eth0", {MappedV4(192, 0, 2, 7)}}}, {"192.0.2.7"}},
      {"IPv4-mapped loopback is left out", {{"eth0", {MappedV4(127, 0, 0, 1)}}}, {}},
      {"plain IPv6 is left out", {{"eth0", {V6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4})}}}, {}},
      {"IPv4-compatible IPv6 (no ffff) is left out", {{"eth0", {V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1})}}}, {}},
      {"repeats are kept, order by interface then address",
       {{"eth0", {V4(10, 0, 0, 2), V4(10, 0, 0, 1)}}, {"eth1", {V4(10, 0, 0, 2)}}},
       {"10.0.0.2", "10.0.0.1", "10.0.0.2"}},
      {"addresses with 127 elsewhere are kept", {{"eth0", {V4(10, 127, 127, 127), V4(0, 0, 0, 0)}}}, {"10.127.127.127", "0.0.0.0"}},
      {"bytes print in decimal", {{"eth0", {V4(255, 0, 9, 100)}}}, {"255.0.9.100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetServerIPAddresses("0.0.0.0", Listing(c.interfaces)), c.expected);
  }
}

TEST(GetServerIPAddressesTest, AnyOtherAddressIsReturnedAloneUncheckedWithoutEnumerating) {
  int enumerations = 0;
  const InterfaceLister counting = [&enumerations] {
    ++enumerations;
    return Result<std::vector<NetworkInterface>>(std::vector<NetworkInterface>{});
  };
  for (const std::string address : {"192.168.7.7", "", "0.0.0.0 ", "localhost", "::", "0.0.0.00"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(GetServerIPAddresses(address, counting), std::vector<std::string>{address});
  }
  EXPECT_EQ(enumerations, 0);
}

TEST(GetServerIPAddressesTest, FailingEnumerationIsAPanicLoggedWithItsText) {
  auto out = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger scoped(test::NewMemoryLogger(Level::Info, out));
  const InterfaceLister failing = [] {
    return Result<std::vector<NetworkInterface>>(std::unexpected(NewError("network interfaces: no access")));
  };
  EXPECT_THROW(GetServerIPAddresses("0.0.0.0", failing), Panic);
  const auto lines = out->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto entry = test::ParseLogEntry(lines[0]);
  EXPECT_EQ(entry.level, "PANIC");
  EXPECT_EQ(entry.message, "network interfaces: no access");
  EXPECT_FALSE(entry.stackTrace.empty());
}

TEST(ListNetworkInterfacesTest, ReportsTheLoopbackInterfaceWithItsAddress) {
  const auto interfaces = ListNetworkInterfaces();
  ASSERT_TRUE(interfaces.has_value());
  bool sawLoopback = false;
  for (const auto& interface : *interfaces) {
    for (const auto& address : interface.addresses) {
      if (address.ip == Bytes4{127, 0, 0, 1}) sawLoopback = address.hasPrefix;
    }
  }
  EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace ornika
