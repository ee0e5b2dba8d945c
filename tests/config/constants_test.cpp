/*
 * Checks the fixed values a build depends on: the flavour table, the check of the flavour name,
 * the version text and the installation paths. The flavour name links them: it is accepted or
 * filled in by AssertValidBuildFlavor, and then selects a table row and an installation folder.
 * Expected values are written out here and not taken from the table, so a change there must be
 * repeated here. One test ends a child process, and another runs git to learn the current
 * revision.
 */
#include "config/constants.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "build_info.hpp"
#include "common/panic.hpp"

namespace ornika {
namespace {

TEST(ConstantsTest, FlavorTableHoldsExactlyTheSixFlavours) {
  struct Row {
    std::string name;
    std::vector<std::string> identifiers;
    int maxNumClients;
    std::string oem;
    std::string windowsPath;
  };
  const Row rows[] = {
      {"Torva", {"VOTA", "KL47"}, 50, "TORVA Ornika Connector", "C:\\Dalvex\\Ornika"},
      {"Felbrin", {"FEZN"}, 3, "Felbrin Ornika Connector", "C:\\Dalvex\\Ornika"},
      {"Quandel", {"NEBK"}, 3, "Quandel Ornika Connector", "C:\\Quandel\\Ornika"},
      {"DalvexDistribution",
       {"NEBK", "HOLM", "FEZN"},
       5,
       "Dalvex Ornika Connector (Distribution)",
       "C:\\Dalvex\\Ornika"},
      {"DalvexDistribution_lite",
       {"NEBK", "HOLM", "FEZN"},
       3,
       "Dalvex Ornika Connector Lite (Distribution)",
       "C:\\Dalvex\\Ornika"},
      {"DalvexDirectCustomer", {"KL47", "NEBK", "HOLM", "FEZN"}, 5, "Dalvex Ornika Connector", "C:\\Dalvex\\Ornika"},
  };
  // Equal sizes, together with finding each row below, rule out a further flavour that is not
  // listed here.
  EXPECT_EQ(SupportedFlavors.size(), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Checked first because at() throws for a missing key.
    ASSERT_TRUE(SupportedFlavors.contains(row.name));
    const Flavor& f = SupportedFlavors.at(row.name);
    // Compares vectors, so the order of the identifiers counts too.
    EXPECT_EQ(f.supportedCustomizationIdentifiers, row.identifiers);
    EXPECT_EQ(f.maxNumClients, row.maxNumClients);
    EXPECT_EQ(f.oemString, row.oem);
    EXPECT_EQ(f.winInstallationPath, row.windowsPath);
    EXPECT_EQ(f.linuxInstallationPath, "/opt/ornikaconnector");
  }
}

// The name is passed by reference and may be changed: an empty one becomes DalvexDirectCustomer. A
// caller has to go on with the variable it passed, not with an earlier copy.
TEST(ConstantsTest, AssertValidBuildFlavorAcceptsTableNamesAndDefaultsAnEmptyOne) {
  struct Case {
    std::string name;
    std::string after;
  };
  const Case cases[] = {
      {"Quandel", "Quandel"}, {"", "DalvexDirectCustomer"}, {"DalvexDistribution_lite", "DalvexDistribution_lite"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    EXPECT_NO_THROW(AssertValidBuildFlavor(name));
    EXPECT_EQ(name, c.after);
  }
}

// The match is exact, without trimming. A single space is not an empty name, so it is refused and
// gets no default.
TEST(ConstantsTest, AssertValidBuildFlavorRefusesOtherNamesLetterCaseIncluded) {
  for (const std::string bad : {"quandel", "QUANDEL", "Quandel ", "Unknown", " "}) {
    SCOPED_TRACE(bad);
    std::string name = bad;
    try {
      AssertValidBuildFlavor(name);
      ADD_FAILURE() << "accepted";
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), "The flavor: " + bad + " is not supported");
    }
  }
}

// RunGuarded turns the Panic into exit status 2 with its text on the error output. EXPECT_EXIT
// runs this in a child process, so the test program itself goes on.
TEST(ConstantsTest, AnUnknownFlavourEndsTheProcessWithStatusTwoAndItsText) {
  // This style runs the test program anew for the child instead of only forking it, which is more
  // reliable when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunGuarded([] {
                std::string name = "quandel";
                AssertValidBuildFlavor(name);
              }),
              testing::ExitedWithCode(2), "The flavor: quandel is not supported");
}

// The abbreviated revision of the source tree's HEAD, or empty when git cannot tell.
std::string GitHead() {
  // Seven is a minimum: git prints more digits where seven would be ambiguous. Error output is
  // dropped, so a failing git gives an empty text.
  const std::string command = std::string("git -C '") + ORNIKA_SOURCE_DIR + "' rev-parse --short=7 HEAD 2>/dev/null";
  // With pclose as the deleter, the pipe is closed on each way out of the function.
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "";
  std::string out;
  char buffer[128];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ConstantsTest, TheVersionNamesTheRevisionThatWasBuilt) {
  // Derived at every build, not when the build folder was first configured: after a commit and a
  // rebuild it names the new revision.
  // Only a source tree without git's folder (an unpacked archive) has no revision to name; in a
  // checkout git must answer.
  if (!std::filesystem::exists(std::filesystem::path(ORNIKA_SOURCE_DIR) / ".git")) {
    GTEST_SKIP() << "the source tree is not a git checkout";
  }
  const std::string head = GitHead();
  // With an empty revision the check below would only ask for the ending ".g".
  ASSERT_FALSE(head.empty()) << "git cannot name the revision of " << ORNIKA_SOURCE_DIR;
  EXPECT_THAT(std::string(build::kVersion), testing::EndsWith(".g" + head));
}

// A non-empty `relocated` replaces the flavour's folder on both systems. File paths are joined
// with the separator of the target system, not of the machine running the tests.
TEST(ConstantsTest, InstallationPathsFollowTheTargetOS) {
  struct Case {
    std::string flavor, os, relocated, folder, configPath, certPath, keyPath;
  };
  const Case cases[] = {
      {"Quandel", "windows", "", "C:\\Quandel\\Ornika", "C:\\Quandel\\Ornika\\ornikaConfig.txt",
       "C:\\Quandel\\Ornika\\server.crt", "C:\\Quandel\\Ornika\\server.key"},
      {"Quandel", "linux", "", "/opt/ornikaconnector", "/opt/ornikaconnector/ornikaConfig.txt",
       "/opt/ornikaconnector/server.crt", "/opt/ornikaconnector/server.key"},
      {"DalvexDirectCustomer", "windows", "", "C:\\Dalvex\\Ornika", "C:\\Dalvex\\Ornika\\ornikaConfig.txt",
       "C:\\Dalvex\\Ornika\\server.crt", "C:\\Dalvex\\Ornika\\server.key"},
      {"Quandel", "linux", "/tmp/relocated", "/tmp/relocated", "/tmp/relocated/ornikaConfig.txt",
       "/tmp/relocated/server.crt", "/tmp/relocated/server.key"},
      {"Quandel", "windows", "D:/test/inst", "D:/test/inst", "D:\\test\\inst\\ornikaConfig.txt",
       "D:\\test\\inst\\server.crt", "D:\\test\\inst\\server.key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flavor + " " + c.os + " " + c.relocated);
    // The folder comes back as given, with D:/test/inst keeping its slashes. They become
    // backslashes only when InstallationFilePath adds a file name for windows.
    const std::string folder = GetAppInstallationPath(c.flavor, c.os, c.relocated);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(InstallationFilePath(folder, kConfigFileName, c.os), c.configPath);
    EXPECT_EQ(InstallationFilePath(folder, kCertificateFileName, c.os), c.certPath);
    EXPECT_EQ(InstallationFilePath(folder, kKeyFileName, c.os), c.keyPath);
  }
}

}  // namespace
}  // namespace ornika
