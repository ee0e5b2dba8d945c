// tse-sim-tool run as a separate process, as demos and end-to-end tests run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/sim_test_util.hpp"
#include "support/sim_tse_folder.hpp"
#include "support/test_paths.hpp"

namespace ornika::test {
namespace {

using ::testing::HasSubstr;

// The status stays at -1 when the pipe cannot be opened or the command does not exit normally, so
// it never looks like one of the exit codes the tests expect.
struct ToolRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// For the shell; the paths the tests use hold no single quote.
std::string Quoted(const std::string& text) {
  std::string quoted(1, '\'');
  quoted += text;
  quoted += '\'';
  return quoted;
}

// Builds one shell command, every word in single quotes so that spaces and special characters stay
// literal, and sends standard error into the same pipe as standard output.
ToolRun RunTool(const std::vector<std::string>& args) {
  std::string command = Quoted(kSimToolPath);
  for (const auto& arg : args) command += " " + Quoted(arg);
  command += " 2>&1";
  ToolRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[512];
  // Reads to the end of the output before pclose, so the tool can finish writing even when it
  // prints more than the pipe holds.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.output.append(chunk, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status and not the exit code itself: on Linux an exit with 2 arrives as
  // 512, hence the macros.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Hex(const ByteVector& bytes) {
  std::string text;
  for (const unsigned char b : bytes) {
    // Two digits and the terminating zero; a byte of 0x0A gives 0a, keeping its leading zero.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(b));
    text += digits;
  }
  return text;
}

TEST(SimToolTest, CreatePrintsTheIdentityTheLibraryReads) {
  const SimTempFolder root;
  const std::string folder = root.File("shop/tse1");
  const ToolRun run = RunTool({"create", folder, "--serial", "01AB", "--id", "XY12", "--dev", "2", "--expiry", "0"});
  ASSERT_EQ(run.status, 0) << run.output;
  // The serial was given as 01AB and is printed in lower case. Compared as a whole, so an
  // additional line, such as one for writeOnce, would fail here.
  EXPECT_EQ(run.output,
            "serialNumber: 01ab\n"
            "customizationIdentifier: XY12\n"
            "developmentFirmware: 2\n"
            "certificateExpirationDate: 0 (1970-01-01 00:00:00 UTC)\n");
  EXPECT_EQ(RunTool({"show", folder}).output, run.output);

  const OpenedTse opened(folder);
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  const InfoAnswers answers = ReadInfoAnswers(opened.Get());
  EXPECT_EQ(answers.serialNumber, (ByteVector{0x01, 0xAB}));
  EXPECT_EQ(answers.customizationIdentifier, "XY12");
  EXPECT_EQ(answers.developmentFirmware, 2);
  EXPECT_EQ(answers.certificateExpirationDate, 0U);
}

TEST(SimToolTest, DefaultSerialIsFixedInTheFile) {
  const SimTempFolder root;
  const std::string folder = root.File("tse");
  const ToolRun run = RunTool({"create", folder});
  ASSERT_EQ(run.status, 0) << run.output;
  // The default is the hash of the path as given to create. It has to be stored at that moment,
  // because hashing the path with a slash added would give another serial.
  const std::string serialLine = "serialNumber: " + Hex(Sha256(folder)) + "\n";
  EXPECT_THAT(run.output, HasSubstr(serialLine));
  EXPECT_THAT(run.output, HasSubstr("customizationIdentifier: NEBK\n"));
  EXPECT_THAT(run.output, HasSubstr("certificateExpirationDate: 4102444800 (2100-01-01 00:00:00 UTC)\n"));
  // Opened by another spelling of its path, the TSE keeps the serial number printed.
  EXPECT_THAT(RunTool({"show", folder + "/"}).output, HasSubstr(serialLine));
}

TEST(SimToolTest, WriteOnceMakesAStoreThatRefusesASecondWrite) {
  const SimTempFolder root;
  const std::string folder = root.File("tse");
  // --write-once takes no value: the word after it is already the next option.
  const ToolRun run = RunTool({"create", folder, "--write-once", "--serial", "0a0b"});
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("serialNumber: 0a0b\n"));
  EXPECT_THAT(run.output, HasSubstr("writeOnce: true\n"));
  const OpenedTse opened(folder);
  ASSERT_EQ(opened.InitResult(), WORM_ERROR_NOERROR);
  const ByteVector block(512, 0x42);
  EXPECT_EQ(writeWormStore(opened.Get(), 0, block.data(), 1), WORM_ERROR_NOERROR);
  EXPECT_EQ(writeWormStore(opened.Get(), 0, block.data(), 1), 16U);
}

TEST(SimToolTest, WrongUsageAndUnreadableFoldersFail) {
  const SimTempFolder root;
  // Exit status 2 stands for wrong usage, 1 for a folder that cannot be shown and 0 for the
  // requested help. A value can be refused for its form (an odd number of hex digits), for its
  // range (an expiry of -1) or for being absent (--id at the end).
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"create"}, 2},
      {{"create", root.File("a"), "--serial", "abc"}, 2},
      {{"create", root.File("a"), "--dev", "x"}, 2},
      {{"create", root.File("a"), "--expiry", "-1"}, 2},
      {{"create", root.File("a"), "--bogus", "1"}, 2},
      {{"create", root.File("a"), "--id"}, 2},
      {{"frobnicate"}, 2},
      {{"show", root.File("missing")}, 1},
      {{"--help"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    // The usage text is required for wrong usage and for help; the failed show is checked by its
    // status alone.
    if (c.status == 2 || c.status == 0) {
      EXPECT_THAT(run.output, HasSubstr("Usage:"));
    }
  }
}

}  // namespace
}  // namespace ornika::test
