/*
 * Calls HandleCommandLine directly, with string streams in place of the console, and checks the
 * status and both texts it leaves. RunCommandLine gathers the three results in an Outcome that the
 * tests compare. No status means that the service should start, 0 that an option was answered on
 * the output, and kUsageErrorStatus that the complaint and the usage went to the error stream. The
 * version text is a global that one test overwrites, so that test has to put it back.
 */
#include "app/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "config/constants.hpp"

namespace ornika {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

struct Outcome {
  // Empty when the caller should go on and start the service; otherwise the status to exit with.
  std::optional<int> status;
  std::string out, err;
};

// An empty relocated folder selects the default, /opt/ornikaconnector, as the help test shows.
Outcome RunCommandLine(const std::vector<std::string>& arguments, const std::string& relocated = "") {
  std::ostringstream out, err;
  const auto status = HandleCommandLine(arguments, out, err, relocated);
  return {status, out.str(), err.str()};
}

TEST(CommandLineTest, NoArgumentsStartTheServiceAndPrintNothing) {
  const auto outcome = RunCommandLine({});
  EXPECT_FALSE(outcome.status.has_value());
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

TEST(CommandLineTest, VersionPrintsTheBuildsVersionOrTheUnreleasedText) {
  // The variable is shared by all tests in this process, so its value is kept here and restored
  // after the loop.
  const std::string saved = version;
  struct Case {
    std::string version, expected;
  };
  const Case cases[] = {{"1.0.0-3f2a9c1", "ornika-connector 1.0.0-3f2a9c1\n"},
                        {"", "ornika-connector UNRELEASED DEV BUILD\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    version = c.version;
    const auto outcome = RunCommandLine({"--version"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.expected);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(version, c.version) << "--version must not change the version text";
  }
  version = saved;
}

TEST(CommandLineTest, HelpNamesTheFilesInTheInstallationFolder) {
  struct Case {
    std::string relocated, folder;
  };
  const Case cases[] = {{"", "/opt/ornikaconnector"}, {"/tmp/elsewhere", "/tmp/elsewhere"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const auto outcome = RunCommandLine({"--help"}, c.relocated);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_THAT(outcome.out, StartsWith("Usage: ornika-connector [--version | --help]\n"));
    EXPECT_THAT(outcome.out, HasSubstr("SIGTERM"));
    // The two spaces on either side pin the whole path: "  /tmp/elsewhere/server.key  " matches
    // only if nothing else is joined to the folder or the file name.
    for (const char* file : {"/ornikaConfig.txt", "/server.crt", "/server.key", "/log.txt"}) {
      EXPECT_THAT(outcome.out, HasSubstr("  " + c.folder + file + "  ")) << file;
    }
  }
}

TEST(CommandLineTest, AnyOtherArgumentListIsAUsageErrorOnStandardError) {
  struct Case {
    std::vector<std::string> arguments;
    std::string complaint;
  };
  // The first argument is judged first: "--bogus --help" complains about --bogus, while "--version
  // --help" accepts --version and calls --help unexpected. Matching is case-sensitive, and an
  // empty argument is an unknown one, not a missing one.
  const Case cases[] = {
      {{"--verbose"}, "unknown argument: --verbose"},
      {{"-h"}, "unknown argument: -h"},
      {{"--VERSION"}, "unknown argument: --VERSION"},
      {{"version"}, "unknown argument: version"},
      {{""}, "unknown argument: "},
      {{"--bogus", "--help"}, "unknown argument: --bogus"},
      {{"--version", "--help"}, "unexpected argument: --help"},
      {{"--help", "extra"}, "unexpected argument: extra"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto outcome = RunCommandLine(c.arguments);
    EXPECT_EQ(outcome.status, kUsageErrorStatus);
    EXPECT_EQ(outcome.out, "");
    EXPECT_THAT(outcome.err, StartsWith("ornika-connector: " + c.complaint + "\n"));
    EXPECT_THAT(outcome.err, HasSubstr("Usage: ornika-connector [--version | --help]\n"));
  }
}

}  // namespace
}  // namespace ornika
