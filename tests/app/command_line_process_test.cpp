// The real binary's command line: "--version", "--help" and a usage error print, end with their
// status and never read or write the installation folder, whether it is there or not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "support/e2e_process.hpp"
#include "support/startup_temp_dir.hpp"
#include "support/test_paths.hpp"

namespace ornika::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;

// Upper bound for each wait on a child process, not a delay: a process that ends sooner is noticed
// sooner.
constexpr std::chrono::seconds kProcessWait(60);

// Every entry of the folder with its size and modification time: what the service would change.
std::vector<std::string> Snapshot(const std::string& folder) {
  std::vector<std::string> entries;
  // A missing folder gives the same empty list as an empty one, so the test also compares
  // fs::exists.
  if (!fs::exists(folder)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Only regular files have a dependable size. Folders are listed with 0 and show a change
    // through their modification time.
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    entries.push_back(entry.path().string() + " " + std::to_string(size) + " " +
                      std::to_string(entry.last_write_time().time_since_epoch().count()));
  }
  // The iterator's order is unspecified; without sorting, two snapshots of an unchanged folder
  // could differ.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Runs three command lines in two folder states, six processes in all, and compares the folder
// before and after each one. The binary must be the copy whose installation folder is
// kTestInstallDir, or the comparison would watch the wrong place.
TEST(CommandLineProcessTest, VersionHelpAndUsageErrorsLeaveTheInstallationFolderAlone) {
  const std::string folder = kTestInstallDir;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    // An empty text means that the stream must stay empty. StartsWith("") matches any output,
    // hence the extra equality checks below.
    std::string outStart, errStart;
  };
  const Case cases[] = {
      {{"--version"}, 0, "ornika-connector ", ""},
      {{"--help"}, 0, "Usage: ornika-connector [--version | --help]\n", ""},
      {{"--port=4433"}, 2, "", "ornika-connector: unknown argument: --port=4433\nUsage: "},
  };
  for (const bool folderPresent : {false, true}) {
    fs::remove_all(folder);
    if (folderPresent) {
      fs::create_directories(folder);
      WriteFileBytes(folder + "/ornikaConfig.txt", R"({"apiToken":"123456","LinuxMountRootDirectory":"/m"})");
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.arguments[0] + (folderPresent ? " with" : " without") + " an installation folder");
      const auto before = Snapshot(folder);
      ChildProcess program(kBinaryPath, c.arguments);
      EXPECT_EQ(program.WaitForExit(kProcessWait), c.status);
      // The exit alone does not show that both pipes have been read to their end, so the texts are
      // compared only after this wait.
      ASSERT_TRUE(program.WaitForOutputEnd(kProcessWait));
      std::string out;
      // Lines() gives the lines without their newline. Adding it back lets the expected "Usage:
      // ...\n" match up to the end of its line.
      for (const auto& line : program.Lines()) out += line + "\n";
      EXPECT_THAT(out, StartsWith(c.outStart));
      if (c.outStart.empty()) {
        EXPECT_EQ(out, "");
      }
      EXPECT_THAT(program.Stderr(), StartsWith(c.errStart));
      if (c.errStart.empty()) {
        EXPECT_EQ(program.Stderr(), "");
      }
      EXPECT_EQ(Snapshot(folder), before);
      EXPECT_EQ(fs::exists(folder), folderPresent);
    }
  }
  fs::create_directories(folder);
}

// The copy under test must print its relocated folder rather than the default one, which shows
// that the relocation reaches the help text.
TEST(CommandLineProcessTest, HelpNamesTheFilesOfTheTestCopysInstallationFolder) {
  ChildProcess program(kBinaryPath, {"--help"});
  ASSERT_EQ(program.WaitForExit(kProcessWait), 0);
  ASSERT_TRUE(program.WaitForOutputEnd(kProcessWait));
  std::string out;
  for (const auto& line : program.Lines()) out += line + "\n";
  EXPECT_THAT(out, HasSubstr(std::string(kTestInstallDir) + "/ornikaConfig.txt"));
  EXPECT_THAT(out, HasSubstr(std::string(kTestInstallDir) + "/server.key"));
}

}  // namespace
}  // namespace ornika::test
