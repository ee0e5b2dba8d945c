/*
 * Tests the start-up banner and the address selection behind it. GetServerIPAddresses filters what
 * an InterfaceLister reports, GroupByInterface sorts raw addresses under their interfaces, and
 * PrintServerInformation writes the outcome through the process logger. Most tests pass in made-up
 * interfaces and collect the log in memory, so the results do not depend on the machine; the last
 * two turn to the linked library's text and the real interfaces. The version text is a global that
 * the banner may change, so tests that print the banner hold it in a ScopedVersion.
 */
#include "app/banner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/panic.hpp"
#include "config/constants.hpp"
#include "support/memory_log_output.hpp"

namespace ornika {
namespace {

using Bytes4 = std::vector<std::uint8_t>;

// With hasPrefix false it makes an address that GetServerIPAddresses must skip.
InterfaceAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, bool hasPrefix = true) {
  return InterfaceAddress{{a, b, c, d}, hasPrefix};
}

// Missing bytes are filled with zeros at the end, so {0xfe, 0x80} becomes fe80::.
InterfaceAddress V6(std::vector<std::uint8_t> bytes, bool hasPrefix = true) {
  bytes.resize(16, 0);
  return InterfaceAddress{std::move(bytes), hasPrefix};
}

// Builds ::ffff:a.b.c.d from ten zero bytes, two of 0xff and the four IPv4 bytes, 16 in total.
InterfaceAddress MappedV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::vector<std::uint8_t> bytes(10, 0);
  bytes.insert(bytes.end(), {0xff, 0xff, a, b, c, d});
  return InterfaceAddress{std::move(bytes), true};
}

// The lister owns its copy of the interfaces and returns a fresh copy at each call, so it can
// outlive the argument and be called repeatedly.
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
      {"IPv4-compatible IPv6 (no ffff) is left out",
       {{"eth0", {V6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1})}}},
       {}},
      {"repeats are kept, order by interface then address",
       {{"eth0", {V4(10, 0, 0, 2), V4(10, 0, 0, 1)}}, {"eth1", {V4(10, 0, 0, 2)}}},
       {"10.0.0.2", "10.0.0.1", "10.0.0.2"}},
      {"addresses with 127 elsewhere are kept",
       {{"eth0", {V4(10, 127, 127, 127), V4(0, 0, 0, 0)}}},
       {"10.127.127.127", "0.0.0.0"}},
      {"bytes print in decimal", {{"eth0", {V4(255, 0, 9, 100)}}}, {"255.0.9.100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetServerIPAddresses("0.0.0.0", Listing(c.interfaces)), c.expected);
  }
}

TEST(GroupByInterfaceTest, AliasAddressesStayWithTheirInterfaceInTheSystemsOrderByIndex) {
  // An address on an alias label ("eth0:1") belongs to eth0 and must not move behind the other
  // interfaces; interfaces follow their index, whatever their names.
  using Links = std::vector<std::pair<std::string, unsigned>>;
  struct Case {
    const char* name;
    // Name and index of each interface. One without addresses still appears in the result with an
    // empty list, as lo does in the first case.
    Links links;
    std::vector<ReportedAddress> addresses;
    std::vector<std::pair<std::string, std::vector<std::string>>> want;  // name -> dotted addresses
  };
  // Index 0 means that the index is not known. The label up to its colon then finds the interface,
  // so "eth0:9" goes to eth0; a name that matches no link, such as "tun0", gets a group of its own
  // at the end.
  const auto A = [](const char* label, unsigned index, std::uint8_t last) {
    return ReportedAddress{label, index, V4(10, 0, 0, last)};
  };
  const std::vector<Case> cases = {
      {"alias by index",
       {{"lo", 1}, {"eth0", 2}, {"wlan0", 3}},
       {A("eth0", 2, 1), A("wlan0", 3, 3), A("eth0:1", 2, 2)},
       {{"lo", {}}, {"eth0", {"10.0.0.1", "10.0.0.2"}}, {"wlan0", {"10.0.0.3"}}}},
      {"alias without a known index goes by its name",
       {{"eth0", 2}, {"wlan0", 3}},
       {A("wlan0", 3, 3), A("eth0:9", 0, 2), A("eth0", 2, 1)},
       {{"eth0", {"10.0.0.2", "10.0.0.1"}}, {"wlan0", {"10.0.0.3"}}}},
      {"order by index, not by name or report",
       {{"zz", 5}, {"aa", 7}, {"mm", 6}},
       {A("aa", 7, 7), A("zz", 5, 5), A("mm", 6, 6)},
       {{"zz", {"10.0.0.5"}}, {"mm", {"10.0.0.6"}}, {"aa", {"10.0.0.7"}}}},
      {"unknown interface last",
       {{"eth0", 2}},
       {A("tun0", 0, 9), A("eth0", 2, 1)},
       {{"eth0", {"10.0.0.1"}}, {"tun0", {"10.0.0.9"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::vector<std::string>>> got;
    for (const auto& i : GroupByInterface(c.links, c.addresses)) {
      std::vector<std::string> dotted;
      for (const auto& a : i.addresses) {
        dotted.push_back(std::to_string(a.ip[0]) + "." + std::to_string(a.ip[1]) + "." + std::to_string(a.ip[2]) + "." +
                         std::to_string(a.ip[3]));
      }
      got.emplace_back(i.name, dotted);
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(GetServerIPAddressesTest, AnyOtherAddressIsReturnedAloneUncheckedWithoutEnumerating) {
  int enumerations = 0;
  // Lists no interfaces, so an address in the result can only be the argument itself.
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

TEST(GetServerIPAddressesTest, FailingEnumerationShowsNoURLAndAWarningWithItsText) {
  auto out = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger scoped(test::NewMemoryLogger(Level::Info, out));
  const InterfaceLister failing = [] {
    return Result<std::vector<NetworkInterface>>(std::unexpected(NewError("network interfaces: no access")));
  };
  // The result is the same empty list as for a machine without a suitable address; only the log
  // tells the two apart.
  EXPECT_EQ(GetServerIPAddresses("0.0.0.0", failing), std::vector<std::string>{});
  const auto lines = out->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto entry = test::ParseLogEntry(lines[0]);
  EXPECT_EQ(entry.level, "WARN");
  EXPECT_EQ(entry.message,
            "The network interfaces cannot be listed, so no URL is shown: network interfaces: no access");
}

// Holds the build's version text for one test and puts the original back.
class ScopedVersion {
 public:
  explicit ScopedVersion(std::string text) : previous_(version) { version = std::move(text); }
  // Runs also when a failed ASSERT leaves the test early, so the changed text does not reach the
  // next test.
  ~ScopedVersion() { version = previous_; }
  ScopedVersion(const ScopedVersion&) = delete;
  ScopedVersion& operator=(const ScopedVersion&) = delete;

 private:
  std::string previous_;
};

// The token and the interval 45 are values that a later test searches for in the banner. No other
// value shown there may contain "45" or "987654", which also goes for the addresses and the
// version that test uses.
Configuration BannerConfig(std::string ipAddress) {
  Configuration conf;
  conf.IPAddress = std::move(ipAddress);
  conf.Port = "4433";
  conf.LogLevel = "info";
  conf.APIToken = "987654";
  conf.LinuxMountRootDirectory = "/media/dalvex_tse";
  conf.TSEKeepAliveInterval = 45;
  return conf;
}

// The second source supplies the library version text, fixed here so that the expected lines do
// not depend on the linked library.
BannerSources FakeSources(std::vector<NetworkInterface> interfaces) {
  return BannerSources{Listing(std::move(interfaces)), [] { return std::string("SimLib 9.9"); }};
}

// Prints the banner into a fresh memory log, checks that each line has level INFO and returns the
// bare messages in order.
std::vector<std::string> BannerMessages(Level level, const Configuration& conf, const std::string& flavor,
                                        const std::string& targetOS, const BannerSources& sources) {
  auto out = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger scoped(test::NewMemoryLogger(level, out));
  PrintServerInformation(conf, flavor, targetOS, sources);
  for (const auto& line : out->Lines()) EXPECT_EQ(test::ParseLogEntry(line).level, "INFO") << line;
  // Entries at Debug carry an extra caller field, so the reader has to be told to expect it.
  return test::Messages(*out, level == Level::Debug);
}

TEST(PrintServerInformationTest, WritesTheBannerLinesInOrder) {
  const ScopedVersion v("1.2.3-abc1234");
  const auto sources =
      FakeSources({{"lo", {V4(127, 0, 0, 1)}}, {"eth0", {V4(192, 168, 1, 20)}}, {"wlan0", {V4(10, 0, 0, 5)}}});
  // The empty string is a log line of its own and has to be counted. The loopback address yields
  // no URL; the other two follow in reported order, each with the configured port.
  const std::vector<std::string> linux = {
      "Starting Quandel Ornika Connector",
      "Configuration:",
      "\tLinux Mount Root Directory: /media/dalvex_tse",
      "\tLog Level: info",
      "\tServer version: 1.2.3-abc1234",
      "\tLibrary version: SimLib 9.9",
      "",
      "You can use the following URLs to connect to this server:",
      "\thttps://192.168.1.20:4433",
      "\thttps://10.0.0.5:4433",
  };
  EXPECT_EQ(BannerMessages(Level::Info, BannerConfig("0.0.0.0"), "Quandel", "linux", sources), linux);

  // On Windows the mount root is not shown; another flavour shows its own product name.
  std::vector<std::string> windows = linux;
  // Entry 2 is the mount root line. Removing it leaves entry 0, changed next, in its place.
  windows.erase(windows.begin() + 2);
  windows[0] = "Starting Dalvex Ornika Connector";
  EXPECT_EQ(BannerMessages(Level::Info, BannerConfig("0.0.0.0"), "DalvexDirectCustomer", "windows", sources), windows);
}

TEST(PrintServerInformationTest, URLLinesFollowTheConfiguredAddress) {
  const ScopedVersion v("1");
  struct Case {
    const char* name;
    std::string ipAddress;
    std::vector<NetworkInterface> interfaces;
    std::vector<std::string> urlLines;
  };
  const std::vector<Case> cases = {
      {"a specific address is shown alone, whether or not the machine has it",
       "203.0.113.9",
       {{"eth0", {V4(192, 168, 1, 20)}}},
       {"\thttps://203.0.113.9:4433"}},
      {"no non-loopback IPv4 address: the URL heading is the last line",
       "0.0.0.0",
       {{"lo", {V4(127, 0, 0, 1)}}, {"eth0", {V6({0xfe, 0x80})}}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto messages =
        BannerMessages(Level::Info, BannerConfig(c.ipAddress), "Quandel", "linux", FakeSources(c.interfaces));
    const auto heading =
        std::find(messages.begin(), messages.end(), "You can use the following URLs to connect to this server:");
    // Fatal, because stepping past the heading below is undefined when the search has returned
    // end().
    ASSERT_NE(heading, messages.end());
    EXPECT_EQ(std::vector<std::string>(heading + 1, messages.end()), c.urlLines);
  }
}

TEST(PrintServerInformationTest, NeitherTokenNorKeepAliveIsShown) {
  const ScopedVersion v("1");
  for (const auto& message : BannerMessages(Level::Info, BannerConfig("0.0.0.0"), "Quandel", "linux",
                                            FakeSources({{"eth0", {V4(10, 0, 0, 5)}}}))) {
    EXPECT_EQ(message.find("987654"), std::string::npos) << message;
    EXPECT_EQ(message.find("45"), std::string::npos) << message;
    // Leaving out the first letter catches both "Keep" and "keep".
    EXPECT_EQ(message.find("eep"), std::string::npos) << message;
  }
}

TEST(PrintServerInformationTest, EmptyVersionBecomesUnreleasedDevBuildForTheRestOfTheProcess) {
  const ScopedVersion v("");
  const auto messages = BannerMessages(Level::Info, BannerConfig("1.2.3.4"), "Quandel", "linux", FakeSources({}));
  EXPECT_NE(std::find(messages.begin(), messages.end(), "\tServer version: UNRELEASED DEV BUILD"), messages.end());
  // The banner stores the substitute in the global itself, so whoever reads the version afterwards
  // gets it too; v puts the earlier text back when the test ends.
  EXPECT_EQ(version, "UNRELEASED DEV BUILD");
}

TEST(PrintServerInformationTest, LevelErrorWritesNothingAndLevelDebugAddsTheCallerField) {
  const ScopedVersion v("1");
  auto out = std::make_shared<test::MemoryLogOutput>();
  {
    test::ScopedProcessLogger scoped(test::NewMemoryLogger(Level::Error, out));
    PrintServerInformation(BannerConfig("0.0.0.0"), "Quandel", "linux", FakeSources({{"eth0", {V4(10, 0, 0, 5)}}}));
  }
  // Both runs share this log. As the first one adds nothing, the lines counted below all come from
  // the Debug run.
  EXPECT_EQ(out->Count(), 0u);

  {
    test::ScopedProcessLogger scoped(test::NewMemoryLogger(Level::Debug, out));
    PrintServerInformation(BannerConfig("0.0.0.0"), "Quandel", "linux", FakeSources({{"eth0", {V4(10, 0, 0, 5)}}}));
  }
  const auto lines = out->Lines();
  // Eight lines up to and including the URL heading, plus one URL for the single address.
  ASSERT_EQ(lines.size(), 9u);
  for (const auto& line : lines) {
    const auto entry = test::ParseLogEntry(line, true);
    // Only the file part is compared, since the number behind the colon moves whenever banner.cpp
    // is edited.
    EXPECT_TRUE(entry.caller.starts_with("app/banner.cpp:")) << line;
  }
  EXPECT_EQ(test::ParseLogEntry(lines.back(), true).message, "\thttps://10.0.0.5:4433");
}

TEST(PrintServerInformationTest, ShowsTheTSELibrarysOwnVersionByDefault) {
  const ScopedVersion v("1");
  // An empty version source makes the banner ask the linked library. The specific address means
  // that no interfaces need listing.
  const auto messages =
      BannerMessages(Level::Info, BannerConfig("1.2.3.4"), "Quandel", "linux", BannerSources{Listing({}), {}});
  // The simulator's own text (sim/src/library.cpp), the library this test links by default.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "\tLibrary version: Ornika TSE simulator 1.0.0"),
            messages.end());
}

TEST(ListNetworkInterfacesTest, ReportsTheLoopbackInterfaceWithItsAddress) {
  const auto interfaces = ListNetworkInterfaces();
  ASSERT_TRUE(interfaces.has_value());
  bool sawLoopback = false;
  for (const auto& interface : *interfaces) {
    for (const auto& address : interface.addresses) {
      // Takes over hasPrefix instead of plain true: an address reported without a prefix would be
      // skipped by GetServerIPAddresses, so finding the bytes alone is not enough.
      if (address.ip == Bytes4{127, 0, 0, 1}) sawLoopback = address.hasPrefix;
    }
  }
  EXPECT_TRUE(sawLoopback);
}

}  // namespace
}  // namespace ornika
