/*
 * Checks how ResolveServiceSettings combines a Configuration, a flavour name, a target system and
 * a folder into the settings the service runs with, and how ParseTCPPort reads a port. Bad input
 * comes back as an error value with a text, or as an empty optional from ParseTCPPort. The
 * Configuration objects are built in memory, so ReadConfig's own checks are bypassed and invalid
 * ports reach the code under test.
 */
#include "config/service_settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ornika {
namespace {

// Reads no file: it fills a Configuration in which only the address and the port vary.
Configuration Read(std::string ipAddress, std::string port) {
  Configuration c;
  c.IPAddress = std::move(ipAddress);
  c.Port = std::move(port);
  c.LogLevel = "info";
  c.APIToken = "123456";
  c.LinuxMountRootDirectory = "/media/dalvex_tse";
  return c;
}

// What the parts below the start-up are handed: the address with its port as a number, the
// flavour's rules, and the certificate and key in the installation folder's own path form.
TEST(ServiceSettingsTest, ResolvesTheListenAddressTheFlavourAndTheFilesOnce) {
  struct Case {
    const char* name;
    Configuration configuration;
    std::string flavor, targetOS, folder;
    // The port is a number here, so "08443" is expected as 8443. The host stays text and keeps the
    // brackets of an IPv6 address.
    ListenAddress address;
    std::vector<std::string> identifiers;
    int clientsPerTSE;
    std::string product, certificate, key;
  };
  const Case cases[] = {
      {"this build on Linux",
       Read("0.0.0.0", "4433"),
       "Quandel",
       "linux",
       "/opt/ornikaconnector",
       {"0.0.0.0", 4433},
       {"NEBK"},
       3,
       "Quandel Ornika Connector",
       "/opt/ornikaconnector/server.crt",
       "/opt/ornikaconnector/server.key"},
      {"another flavour on Windows",
       Read("192.168.1.20", "8443"),
       "Torva",
       "windows",
       "C:\\Dalvex\\Ornika",
       {"192.168.1.20", 8443},
       {"VOTA", "KL47"},
       50,
       "TORVA Ornika Connector",
       "C:\\Dalvex\\Ornika\\server.crt",
       "C:\\Dalvex\\Ornika\\server.key"},
      {"a leading zero and an IPv6 address in brackets",
       Read("[::1]", "08443"),
       "DalvexDirectCustomer",
       "linux",
       "/tmp/x",
       {"[::1]", 8443},
       {"KL47", "NEBK", "HOLM", "FEZN"},
       5,
       "Dalvex Ornika Connector",
       "/tmp/x/server.crt",
       "/tmp/x/server.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is used as given and not worked out from the flavour: the third case passes
    // /tmp/x and expects its certificate there. The target system only decides the separator.
    const auto settings = ResolveServiceSettings(c.configuration, c.flavor, c.targetOS, c.folder);
    // Must be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(settings) << settings.error().Text();
    EXPECT_EQ(settings->listenAddress.host, c.address.host);
    EXPECT_EQ(settings->listenAddress.port, c.address.port);
    EXPECT_EQ(settings->flavorName, c.flavor);
    EXPECT_EQ(settings->flavor.supportedCustomizationIdentifiers, c.identifiers);
    EXPECT_EQ(settings->flavor.maxNumClients, c.clientsPerTSE);
    EXPECT_EQ(settings->flavor.oemString, c.product);
    EXPECT_EQ(settings->certificatePath, c.certificate);
    EXPECT_EQ(settings->keyPath, c.key);
    EXPECT_EQ(settings->appInstallationPath, c.folder);
    EXPECT_EQ(settings->configuration.APIToken, "123456");
  }
}

// An empty port is an error here, whereas ReadConfig gives it the default 4433: no default is
// filled in at this stage.
TEST(ServiceSettingsTest, AnUnknownFlavourOrAPortThatIsNoTCPPortIsAClearError) {
  struct Case {
    const char* name;
    std::string flavor, port, error;
  };
  // The message quotes the refused text, so an empty port shows as a pair of quotation marks. Each
  // case has one fault only; which check comes first is not fixed here.
  const Case cases[] = {
      {"flavour in other letter case", "quandel", "4433", "The flavor: quandel is not supported"},
      {"port beyond 65535", "Quandel", "70138",
       "Invalid configuration: the setting Port must be a number from 1 to 65535, e.g. 4433, not \"70138\""},
      {"port 0", "Quandel", "0",
       "Invalid configuration: the setting Port must be a number from 1 to 65535, e.g. 4433, not \"0\""},
      {"port a service name", "Quandel", "https",
       "Invalid configuration: the setting Port must be a number from 1 to 65535, e.g. 4433, not \"https\""},
      {"no port", "Quandel", "",
       "Invalid configuration: the setting Port must be a number from 1 to 65535, e.g. 4433, not \"\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto settings = ResolveServiceSettings(Read("0.0.0.0", c.port), c.flavor, "linux", "/opt/ornikaconnector");
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().Text(), c.error);
  }
}

// The number of digits counts as well as the value: "08443" has five and gives 8443, "000443" has
// six and gives nothing. 65536 is the first value that a 16-bit port cannot hold.
TEST(ServiceSettingsTest, ParseTCPPortTakesOneToFiveDigitsFromOneTo65535) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"1", 1},
      {"4433", 4433},
      {"65535", 65535},
      {"08443", 8443},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"000443", std::nullopt},
      {"+443", std::nullopt},
      {" 443", std::nullopt},
      {"443 ", std::nullopt},
      {"", std::nullopt},
      {"https", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    SCOPED_TRACE(text);
    // Compares optionals, so a refusal equals only nullopt and cannot be confused with a port of
    // 0.
    EXPECT_EQ(ParseTCPPort(text), port);
  }
}

}  // namespace
}  // namespace ornika
