/*
 * Exercises the file layer on real files: opening, reading, writing, renaming and listing, and
 * taking paths apart as text. Calls that yield something return either the value or an errno
 * number, while plain actions return 0 or that number. Most tests write through one call and check
 * through another, such as test::ReadFileBytes, so that a change made alike in both directions
 * would still show.
 */
#include "platform/file_system.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/startup_temp_dir.hpp"

namespace ornika::platform {
namespace {

using test::TempDir;

// Bytes that a text-mode file would change: CR LF becomes LF, and 0x1A ends the file when read.
const std::string kTextModeTraps = std::string(
    "a\r\nb\nc\x1A"
    "d\r\x1A\n\0e",
    12);

// The three modes here all create the missing file. The bytes are checked twice, through the test
// helper and through File's own Read, because a translation on writing could be undone on reading.
TEST(PlatformFileTest, EveryOpenModeKeepsTheBytesAsWritten) {
  const TempDir dir;
  struct Case {
    const char* name;
    OpenMode mode;
  };
  const Case cases[] = {{"truncate", OpenMode::Truncate},
                        {"append or create", OpenMode::AppendOrCreate},
                        {"write or create", OpenMode::WriteOrCreate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(std::string("file-") + c.name);
    {
      auto file = File::Open(path, c.mode);
      ASSERT_TRUE(file.has_value()) << file.error();
      ASSERT_EQ(file->WriteAll(kTextModeTraps), 0);
      ASSERT_EQ(file->Sync(), 0);
      // Closing explicitly lets its result be checked, which a destructor couldn't report, and
      // ends the writing before the file is opened again.
      ASSERT_EQ(file->Close(), 0);
    }
    EXPECT_EQ(test::ReadFileBytes(path), kTextModeTraps);
    auto file = File::Open(path, OpenMode::Read);
    ASSERT_TRUE(file.has_value());
    // The buffer is larger than the file, so extra bytes would show in n; the comparison below
    // uses only the part that was read.
    std::string read(64, '\0');
    const auto n = file->Read(read.data(), read.size());
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(read.substr(0, *n), kTextModeTraps);
    const auto status = file->Status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->size, kTextModeTraps.size());
    EXPECT_TRUE(status->isRegularFile);
  }
}

// The two 12-byte blocks lie at 0 and 1024, with the second written past the end of the first.
// This leaves a gap from 12 to 1023 and a file of 1036 bytes.
TEST(PlatformFileTest, WritesAndReadsAtOffsetsWithoutMovingTheRest) {
  const TempDir dir;
  const std::string path = dir.File("store");
  auto file = File::Open(path, OpenMode::WriteOrCreate);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->WriteAllAt(0, kTextModeTraps.data(), kTextModeTraps.size()), 0);
  ASSERT_EQ(file->WriteAllAt(1024, kTextModeTraps.data(), kTextModeTraps.size()), 0);
  std::string block(kTextModeTraps.size(), '-');
  auto n = file->ReadAt(1024, block.data(), block.size());
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, kTextModeTraps.size());
  EXPECT_EQ(block, kTextModeTraps);
  n = file->ReadAt(512, block.data(), 4);  // the gap reads as zeros
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(block.substr(0, 4), std::string(4, '\0'));
  n = file->ReadAt(4096, block.data(), block.size());  // past the end
  ASSERT_TRUE(n.has_value());
  // Reading beyond the end succeeds with a count of 0; callers must take that as the end of the
  // file and not expect an error.
  EXPECT_EQ(*n, 0u);
}

// Append differs from AppendOrCreate in that a missing file is an error and isn't made.
TEST(PlatformFileTest, AppendAddsAtTheEndAndNeedsAnExistingFile) {
  const TempDir dir;
  const std::string path = dir.File("log");
  EXPECT_EQ(File::Open(path, OpenMode::Append).error(), ENOENT);
  test::WriteFileBytes(path, "first\n");
  auto file = File::Open(path, OpenMode::Append);
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->WriteAll("second\n"), 0);
  ASSERT_EQ(file->Close(), 0);
  EXPECT_EQ(test::ReadFileBytes(path), "first\nsecond\n");
}

TEST(PlatformFileTest, FailuresAreErrnoValues) {
  const TempDir dir;
  const std::string missing = dir.File("missing");
  EXPECT_EQ(File::Open(missing, OpenMode::Read).error(), ENOENT);
  EXPECT_EQ(StatusOf(missing).error(), ENOENT);
  EXPECT_EQ(RemoveFile(missing), ENOENT);
  EXPECT_EQ(MakeFolder(dir.File("folder"), 0755), 0);
  // A folder that already exists is reported as EEXIST, so a caller that only wants it to be there
  // has to accept that value as well as 0.
  EXPECT_EQ(MakeFolder(dir.File("folder"), 0755), EEXIST);
  EXPECT_EQ(ListFolder(missing).error(), ENOENT);
}

// A taken target is an ordinary answer, false, and not an error, and both files keep their
// contents. RenameReplacing is the counterpart that overwrites the target.
TEST(PlatformFileTest, RenameIfFreeNeverReplaces) {
  const TempDir dir;
  const std::string from = dir.File("from"), to = dir.File("to");
  test::WriteFileBytes(from, "new");
  test::WriteFileBytes(to, "old");
  EXPECT_EQ(RenameIfFree(from, to), false);
  EXPECT_EQ(test::ReadFileBytes(to), "old");
  EXPECT_EQ(test::ReadFileBytes(from), "new");
  ASSERT_EQ(RemoveFile(to), 0);
  EXPECT_EQ(RenameIfFree(from, to), true);
  EXPECT_EQ(test::ReadFileBytes(to), "new");
  // After a successful move the old name is gone, so the contents exist under one name only.
  EXPECT_FALSE(StatusOf(from).has_value());
  test::WriteFileBytes(from, "newer");
  EXPECT_EQ(RenameReplacing(from, to), 0);
  EXPECT_EQ(test::ReadFileBytes(to), "newer");
}

// The result pairs the open file with the path chosen for it, which starts with the given prefix.
// Callers need that path, since the ending isn't known beforehand.
TEST(PlatformFileTest, CreateUniqueMakesANewFileEachTime) {
  const TempDir dir;
  auto first = File::CreateUnique(dir.File("config.tmp-"), 0600);
  auto second = File::CreateUnique(dir.File("config.tmp-"), 0600);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->second, second->second);
  EXPECT_TRUE(first->second.starts_with(dir.File("config.tmp-")));
  const auto names = ListFolder(dir.Path().string());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 2u);
}

TEST(PlatformFileTest, FolderNamesBeyondASCIIWork) {
  const TempDir dir;
  // "Kassenbüro-東京" in UTF-8.
  const std::string folder = JoinPath(dir.Path().string(), "Kassenb\xC3\xBCro-\xE6\x9D\xB1\xE4\xBA\xAC");
  ASSERT_EQ(MakeFolder(folder, 0755), 0);
  const std::string path = JoinPath(folder, "\xC3\xA4.txt");
  {
    auto file = File::Open(path, OpenMode::Truncate);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_EQ(file->WriteAll("x"), 0);
  }
  const auto status = StatusOf(path);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->size, 1u);
  const auto names = ListFolder(folder);
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 1u);
  // The listing must return the same UTF-8 bytes that were used to create the file, or the name
  // couldn't be used to open it again.
  EXPECT_EQ(names->front(), "\xC3\xA4.txt");
  EXPECT_TRUE(StatusOf(folder)->isDirectory);
}

// None of these paths exist; only the text counts. A bare name has the folder ".", a file in the
// root keeps the separator as its folder, and a forward slash separates on every platform,
// whatever PathSeparator returns.
TEST(PlatformPathTest, TakesPathsApartAsText) {
  const char s = PathSeparator();
  const std::string root(1, s);
  struct Case {
    std::string path, folder, name;
  };
  const Case cases[] = {
      {"log.txt", ".", "log.txt"},
      {root + "log.txt", root, "log.txt"},
      {"a" + root + "b" + root + "log.txt", "a" + root + "b", "log.txt"},
      {"a/log.txt", "a", "log.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderOfPath(c.path), c.folder);
    EXPECT_EQ(NameOfPath(c.path), c.name);
  }
  EXPECT_EQ(JoinPath("a", "b"), "a" + std::string(1, s) + "b");
  // A folder that already ends in a separator doesn't get a second one, and an empty folder adds
  // none, so the name stays relative.
  EXPECT_EQ(JoinPath("a" + root, "b"), "a" + root + "b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace ornika::platform
