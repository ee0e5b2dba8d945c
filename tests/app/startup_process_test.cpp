// The start-up of the real binary (its test copy, installed in the build tree): the first start
// creates the configuration file, the log lines go to the console and to log.txt alike, and each
// start-up failure ends the process with status 2 and its text on standard error, logging nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "support/e2e_process.hpp"
#include "support/startup_temp_dir.hpp"
#include "support/test_paths.hpp"

namespace ornika::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Generous: the sanitizer builds start slowly.
constexpr std::chrono::seconds kProcessWait(60);

class StartupProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = kTestInstallDir;
    // The relocated folder belongs to the tests: each starts from an empty one.
    fs::create_directories(folder_);
    for (const auto& entry : fs::directory_iterator(folder_)) fs::remove_all(entry.path());
  }

  void TearDown() override {
    if (service_) service_->Stop();
    if (!fs::exists(folder_)) fs::create_directories(folder_);
  }

  [[nodiscard]] std::string ConfigPath() const { return folder_ + "/ornikaConfig.txt"; }
  [[nodiscard]] std::string LogPath() const { return folder_ + "/log.txt"; }

  // Starts the service and waits until its first log line, "Starting ...", is on the console and
  // in log.txt; then stops it. Returns that line as both outputs have it.
  std::pair<std::string, std::string> StartUntilFirstLogLine() {
    service_ = std::make_unique<ChildProcess>(kBinaryPath);
    const auto first = service_->WaitForLine("\tINFO\tStarting Quandel Ornika Connector", kProcessWait);
    EXPECT_TRUE(first.has_value()) << service_->Stderr();
    std::string fileLine;
    const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
    // The file gets each line before the console does; poll it only for a missing read-back.
    do {
      const std::string text = ReadFileBytes(LogPath());
      fileLine = text.substr(0, text.find('\n'));
    } while (fileLine.empty() && std::chrono::steady_clock::now() < deadline);
    service_->Stop();
    return {first ? service_->Lines()[*first] : "", fileLine};
  }

  std::string folder_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(StartupProcessTest, FirstStartCreatesTheConfigurationAndLogsToConsoleAndFile) {
  const auto [consoleLine, fileLine] = StartUntilFirstLogLine();
  EXPECT_THAT(consoleLine,
              testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\tINFO\t"
                                    "Starting Quandel Ornika Connector"));
  EXPECT_EQ(fileLine, consoleLine);

  const std::string config = ReadFileBytes(ConfigPath());
  EXPECT_TRUE(std::regex_match(config, std::regex("\\{\n    \"LinuxMountRootDirectory\": \"/media/dalvex_tse\",\n    "
                                                  "\"apiToken\": \"[0-9]{6}\"\n\\}")))
      << config;
  struct stat status {};
  ASSERT_EQ(::stat(ConfigPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
}

TEST_F(StartupProcessTest, ASecondStartLeavesTheConfigurationByteIdentical) {
  StartUntilFirstLogLine();
  const std::string written = ReadFileBytes(ConfigPath());
  ASSERT_FALSE(written.empty());
  StartUntilFirstLogLine();
  EXPECT_EQ(ReadFileBytes(ConfigPath()), written);
}

TEST_F(StartupProcessTest, StartUpFailuresEndWithStatusTwoTheirTextAndNoLogLine) {
  const std::string valid = R"("apiToken":"123456","LinuxMountRootDirectory":"/media/x")";
  struct Case {
    std::string name;
    // absent: no file; "<folder>", "<fifo>", "<zero>": a folder, a FIFO, a link to /dev/zero
    // in its place
    std::optional<std::string> config;
    bool removeFolder;
    std::string text;
  };
  const Case cases[] = {
      {"port as a number", "{" + valid + R"(,"Port":4433})", false,
       "json: cannot unmarshal number into Configuration field Port of type string"},
      {"token of five digits", R"({"apiToken":"12345","LinuxMountRootDirectory":"/m"})", false,
       "Invalid configuration: the setting ApiToken must be a number with 6 digits, e.g. 123456"},
      {"no mount root on Linux", R"({"apiToken":"123456"})", false,
       "Invalid configuration: `LinuxMountRootDirectory` is empty or omitted"},
      {"byte-order mark", "\xEF\xBB\xBF{" + valid + "}", false, "byte-order mark"},
      {"empty file", "", false, "parse error"},
      {"log level in capitals", "{" + valid + R"(,"LogLevel":"Info"})", false,
       "Invalid Loglevel Info. Allowed values: debug, error, info"},
      {"log level warn", "{" + valid + R"(,"LogLevel":"warn"})", false,
       "Invalid Loglevel warn. Allowed values: debug, error, info"},
      {"port beyond 65535", "{" + valid + R"(,"Port":"70138"})", false,
       "Invalid configuration: the setting Port must be a number from 1 to 65535, e.g. 4433, not \"70138\""},
      {"port not a number", "{" + valid + R"(,"Port":"https"})", false,
       "Invalid configuration: the setting Port must be a number from 1 to 65535"},
      {"configuration is a folder", "<folder>", false, "read " + ConfigPath() + ": Is a directory"},
      {"configuration is a FIFO", "<fifo>", false, "read " + ConfigPath() + ": not a regular file"},
      {"configuration links to /dev/zero", "<zero>", false, "read " + ConfigPath() + ": not a regular file"},
      {"installation folder missing", std::nullopt, true, "open " + ConfigPath() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.removeFolder) fs::remove_all(folder_);
    if (c.config == "<folder>") {
      fs::create_directory(ConfigPath());
    } else if (c.config == "<fifo>") {
      ASSERT_EQ(::mkfifo(ConfigPath().c_str(), 0600), 0);
    } else if (c.config == "<zero>") {
      fs::create_symlink("/dev/zero", ConfigPath());
    } else if (c.config) {
      WriteFileBytes(ConfigPath(), *c.config);
    }
    service_ = std::make_unique<ChildProcess>(kBinaryPath);
    EXPECT_EQ(service_->WaitForExit(kProcessWait), 2);
    EXPECT_TRUE(service_->WaitForOutputEnd(kProcessWait));
    const std::string errors = service_->Stderr();
    EXPECT_THAT(errors, HasSubstr(c.text));
    // The text is followed by a stack trace that names the start-up code.
    EXPECT_THAT(errors, HasSubstr("ornika::MainRoutine("));
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_TRUE(service_->Lines().empty()) << service_->Lines().front();
    EXPECT_FALSE(fs::exists(LogPath()));
    service_.reset();
    fs::create_directories(folder_);
  }
}

TEST_F(StartupProcessTest, AConsoleThatWentAwayIsReportedAndTheLogFileStillGetsEveryLine) {
  // Standard output is a pipe whose reading end is already closed.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[0]);
  const std::string errorsPath = folder_ + "/../startup-stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  char* const argv[] = {const_cast<char*>(kBinaryPath), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, kBinaryPath, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);

  // Polls for the condition: the banner's last line in the file, and the reports on stderr.
  const auto deadline = std::chrono::steady_clock::now() + kProcessWait;
  bool ended = false;
  int status = 0;
  std::string logText, errors;
  while (std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    logText = ReadFileBytes(LogPath());
    errors = ReadFileBytes(errorsPath);
    if (ended || (logText.find("You can use the following URLs") != std::string::npos &&
                  errors.find("write error") != std::string::npos)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  fs::remove(errorsPath);
  EXPECT_FALSE(ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "ended by SIGPIPE";
  EXPECT_THAT(logText, HasSubstr("\tINFO\tStarting Quandel Ornika Connector\n"));
  EXPECT_THAT(logText, HasSubstr("\tINFO\tYou can use the following URLs to connect to this server:\n"));
  EXPECT_THAT(errors, testing::ContainsRegex("[0-9-]+ [0-9:.]+ write error: .*Broken pipe"));
}

}  // namespace
}  // namespace ornika::test
