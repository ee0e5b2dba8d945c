// Whole-file writes: the file is the new one or the old one, never a mix, and no temporary file
// stays behind on any way out.
#include "platform/whole_file.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

#include <cerrno>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "support/startup_temp_dir.hpp"

namespace ornika::platform {
namespace {

using test::TempDir;

std::vector<std::string> NamesIn(const TempDir& dir) {
  auto names = ListFolder(dir.Path().string());
  return names ? *names : std::vector<std::string>{"(folder unreadable)"};
}

TEST(WholeFileTest, WritesTheFileOrKeepsTheOldOneAndLeavesNoTemporaryFile) {
  struct Case {
    const char* name;
    bool oldFile;
    WhenTaken whenTaken;
    bool written;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"new name, replacing", false, WhenTaken::Replace, true, "new"},
      {"new name, keeping", false, WhenTaken::KeepTheOld, true, "new"},
      {"taken name, replacing", true, WhenTaken::Replace, true, "new"},
      {"taken name, keeping", true, WhenTaken::KeepTheOld, false, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const std::string path = dir.File("mark");
    if (c.oldFile) test::WriteFileBytes(path, "old");
    const auto written = WriteWholeFile(path, "new", 0600, c.whenTaken);
    ASSERT_TRUE(written.has_value()) << written.error().error;
    EXPECT_EQ(*written, c.written);
    EXPECT_EQ(test::ReadFileBytes(path), c.expected);
    EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"mark"});
  }
}

TEST(WholeFileTest, AFailedWriteNamesItsStepAndLeavesNothingBehind) {
  const TempDir dir;
  // No folder to create the temporary file in.
  const auto noFolder = WriteWholeFile(dir.File("missing/mark"), "new", 0644, WhenTaken::Replace);
  ASSERT_FALSE(noFolder.has_value());
  EXPECT_EQ(noFolder.error().step, WriteStep::Create);
  EXPECT_EQ(noFolder.error().error, ENOENT);
  // A folder with something in it at the name cannot be replaced by a file.
  const std::string occupied = dir.File("occupied");
  ASSERT_EQ(MakeFolder(occupied, 0755), 0);
  test::WriteFileBytes(JoinPath(occupied, "inside"), "x");
  const auto onFolder = WriteWholeFile(occupied, "new", 0644, WhenTaken::Replace);
  ASSERT_FALSE(onFolder.has_value());
  EXPECT_EQ(onFolder.error().step, WriteStep::Move);
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"occupied"});
}

#ifndef _WIN32
TEST(WholeFileTest, AWriteCutShortLeavesTheOldFileAndNoTemporaryFile) {
  const TempDir dir;
  const std::string path = dir.File("mark");
  test::WriteFileBytes(path, "old");
  // A file size limit of 4 bytes makes the write of more fail halfway, as a full disk would.
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = previous;
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto written = WriteWholeFile(path, "longer than four bytes", 0644, WhenTaken::Replace);
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().step, WriteStep::Write);
  EXPECT_EQ(written.error().error, EFBIG);
  EXPECT_EQ(test::ReadFileBytes(path), "old");
  EXPECT_EQ(NamesIn(dir), std::vector<std::string>{"mark"});
}

TEST(WholeFileTest, TheFileHasItsPermissionsExactlyWhateverTheUmask) {
  const TempDir dir;
  // A umask that would take the group's and others' bits from a file made with open's mode.
  const mode_t previous = ::umask(0077);
  for (const unsigned mode : {0600u, 0644u}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.File("file-" + std::to_string(mode));
    ASSERT_TRUE(WriteWholeFile(path, "x", mode, WhenTaken::Replace).has_value());
    EXPECT_EQ(StatusOf(path)->permissions, mode);
  }
  ::umask(previous);
}
#endif

TEST(WholeFileTest, AFolderNamedBeyondASCIIHoldsTheFile) {
  const TempDir dir;
  // "Kassenbüro" in UTF-8: on Windows a path that went through the code page would miss it.
  const std::string folder = JoinPath(dir.Path().string(), "Kassenb\xC3\xBCro");
  ASSERT_EQ(MakeFolder(folder, 0755), 0);
  const std::string path = JoinPath(folder, "mark");
  ASSERT_TRUE(WriteWholeFile(path, "1000\n", 0644, WhenTaken::Replace).has_value());
  auto file = File::Open(path, OpenMode::Read);
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(ReadToEnd(*file).value_or("(failed)"), "1000\n");
  EXPECT_EQ(ListFolder(folder).value_or(std::vector<std::string>{}), std::vector<std::string>{"mark"});
}

TEST(WholeFileTest, ReadToEndReadsPastOneChunkAndKeepsEveryByte) {
  const TempDir dir;
  std::string bytes;
  for (int i = 0; i < 10000; ++i) bytes += static_cast<char>(i % 256);
  test::WriteFileBytes(dir.File("big"), bytes);
  auto file = File::Open(dir.File("big"), OpenMode::Read);
  ASSERT_TRUE(file.has_value());
  const auto read = ReadToEnd(*file);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(ReadToEnd(*file).value_or("(failed)"), "");
}

}  // namespace
}  // namespace ornika::platform
