/*
 * Drives a RotatingFileWriter against real files in a temporary folder, one fresh folder for each
 * writer, and then checks what lies on disk. Settings builds the writer's limits and clock, Write
 * appends or rotates, and Backups reads the moved files back with any compression undone. Tests
 * that look at backups first call WaitForCleanupForTesting, because compressing and deleting them
 * can still be going on after Write has returned. The cases cover the size limit while running and
 * at a restart, the number of backups kept, refused and failed writes, and writes from several
 * threads.
 */
#include "logging/rotating_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "logging/backup_files.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_file_helpers.hpp"
#include "support/startup_temp_dir.hpp"

namespace ornika {
namespace {

using std::chrono::system_clock;

// 18 March 2021, 09:15:02.317 UTC.
const system_clock::time_point kStart = system_clock::from_time_t(1616058902) + std::chrono::milliseconds(317);

RotatingFileSettings Settings(const test::TempDir& dir, std::uint64_t maxBytes, int backups = 1) {
  // A limit of a few bytes lets short literals force rotations. The clock starts at kStart and
  // stands in for the real one, so backup names don't depend on when the test runs.
  RotatingFileSettings s;
  s.path = dir.File("log.txt");
  s.maxSizeBytes = maxBytes;
  s.maxBackups = backups;
  s.clock = test::SteppingClock(kStart);
  return s;
}

// The backups in the folder, compressed or not, with their (uncompressed) contents.
std::map<std::string, std::string> Backups(const test::TempDir& dir) {
  std::map<std::string, std::string> backups;
  for (const auto& name : test::FileNames(dir.Path())) {
    // BackupTimeText yields nothing for a name that isn't a backup of log.txt, so the live file
    // and unrelated files stay out of the map.
    if (!BackupTimeText("log.txt", name)) continue;
    backups[name] = name.ends_with(".gz") ? test::ReadGzip(dir.Path() / name) : test::ReadFileBytes(dir.Path() / name);
  }
  return backups;
}

// A running writer may fill the file exactly: with a limit of 11, lines of 6 and 5 bytes share a
// file, while 6 and 6 make 12 and rotate before the second is written. In the last case 10 + 3
// rotates, 3 + 8 fits exactly, and one more byte rotates again.
TEST(RotatingFileTest, TheLineThatWouldPassTheLimitMovesTheFileToABackupFirst) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string file;                  // log.txt afterwards
    std::vector<std::string> backups;  // contents of the backups, oldest first
  };
  const Case cases[] = {
      {"exactly up to the limit stays", {"12345\n", "6789\n"}, "12345\n6789\n", {}},
      {"one byte over rotates", {"12345\n", "67890\n"}, "67890\n", {"12345\n"}},
      {"each full file rotates", {"1234567890", "abc", "defghijk", "l"}, "l", {"1234567890", "abcdefghijk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // Ten backups are allowed, more than any case makes, so cleanup deletes none of the expected
    // ones.
    RotatingFileWriter writer(Settings(dir, 11, 10));
    for (const auto& line : c.lines) ASSERT_TRUE(writer.Write(line));
    writer.WaitForCleanupForTesting();
    EXPECT_EQ(test::ReadFileBytes(dir.File("log.txt")), c.file);
    std::vector<std::string> backups;
    for (const auto& [name, text] : Backups(dir)) backups.push_back(text);  // names sort by time
    EXPECT_EQ(backups, c.backups);
  }
}

// The first write to a file left by an earlier run is judged more strictly than later ones:
// reaching the limit is enough to rotate. Even an empty existing file is moved away when the first
// line alone has 11 bytes, which leaves a backup with empty contents.
TEST(RotatingFileTest, ARestartAppendsUnlessTheFirstLineWouldFillTheFile) {
  struct Case {
    std::string existing;
    std::string line;
    bool rotated;
  };
  const Case cases[] = {
      {"12345678", "ab", false},  // 10 of 11 bytes: appended
      {"12345678", "abc", true},  // 11 of 11: reaching the limit at start rotates
      {"123456789012", "a", true},
      {"", "abcdefghijk", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing + "+" + c.line);
    test::TempDir dir;
    test::WriteFileBytes(dir.File("log.txt"), c.existing);
    {
      RotatingFileWriter writer(Settings(dir, 11));
      ASSERT_TRUE(writer.Write(c.line));
      writer.WaitForCleanupForTesting();
    }
    EXPECT_EQ(test::ReadFileBytes(dir.File("log.txt")), c.rotated ? c.line : c.existing + c.line);
    const auto backups = Backups(dir);
    // The count is asserted before begin() is dereferenced, which would be undefined on an empty
    // map.
    ASSERT_EQ(backups.size(), c.rotated ? 1U : 0U);
    if (c.rotated) {
      EXPECT_EQ(backups.begin()->second, c.existing);
    }
  }
}

TEST(RotatingFileTest, BackupIsNamedWithTheUTCTimeAndCompressedWithItsPermissions) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("log.txt"), "old line\n");
  ::chmod(dir.File("log.txt").c_str(), 0640);
  // The old and the new line have 9 bytes each, so 18 passes the limit of 10 and the first write
  // rotates.
  RotatingFileSettings settings = Settings(dir, 10);
  // A clock that stands still fixes the backup's name to the millisecond, however often the writer
  // asks for the time.
  settings.clock = [] { return kStart; };
  {
    RotatingFileWriter writer(std::move(settings));
    ASSERT_TRUE(writer.Write("new line\n"));
    writer.WaitForCleanupForTesting();
  }
  EXPECT_EQ(test::FileNames(dir.Path()), (std::set<std::string>{"log.txt", "log-2021-03-18T09-15-02.317.txt.gz"}));
  EXPECT_EQ(test::ReadGzip(dir.Path() / "log-2021-03-18T09-15-02.317.txt.gz"), "old line\n");
  struct stat status {};
  ASSERT_EQ(::stat(dir.File("log-2021-03-18T09-15-02.317.txt.gz").c_str(), &status), 0);
  // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(status.st_mode & 07777, 0640U);
  ASSERT_EQ(::stat(dir.File("log.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0640U);  // the new file takes the old one's permissions
}

// Each line fills the 4-byte file, so every write after the first rotates: aaaa, bbbb and cccc
// become backups in turn, and with one backup allowed only cccc is left beside the live dddd.
TEST(RotatingFileTest, AfterRotationsOnlyTheNewestBackupsStay) {
  test::TempDir dir;
  test::WriteFileBytes(dir.File("ornikaConfig.txt"), "{}");
  // Names that resemble the log's own but don't have the form of a backup must survive the
  // cleanup.
  test::WriteFileBytes(dir.File("log.txt.old"), "keep");
  RotatingFileWriter writer(Settings(dir, 4, 1));
  for (const std::string line : {"aaaa", "bbbb", "cccc", "dddd"}) {
    ASSERT_TRUE(writer.Write(line));
    writer.WaitForCleanupForTesting();
  }
  const auto backups = Backups(dir);
  ASSERT_EQ(backups.size(), 1U);
  EXPECT_TRUE(backups.begin()->first.ends_with(".txt.gz"));
  EXPECT_EQ(backups.begin()->second, "cccc");
  EXPECT_EQ(test::ReadFileBytes(dir.File("log.txt")), "dddd");
  EXPECT_EQ(test::ReadFileBytes(dir.File("log.txt.old")), "keep");
  EXPECT_EQ(test::ReadFileBytes(dir.File("ornikaConfig.txt")), "{}");
  // The four are the live file, one backup and the two bystanders; a leftover uncompressed copy
  // would make five.
  EXPECT_EQ(test::FileNames(dir.Path()).size(), 4U);
}

// No rotation could make room for such a line. It is refused before log.txt is even created, and
// the writer stays usable: a line of exactly 5 bytes is accepted next.
TEST(RotatingFileTest, ALineLongerThanTheLimitIsRefused) {
  test::TempDir dir;
  RotatingFileWriter writer(Settings(dir, 5));
  const Result<void> written = writer.Write("123456");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().Text(), "write length 6 exceeds maximum file size 5");
  EXPECT_FALSE(std::filesystem::exists(dir.File("log.txt")));
  EXPECT_TRUE(writer.Write("12345"));
}

TEST(RotatingFileTest, AMissingFolderIsCreated) {
  test::TempDir dir;
  RotatingFileSettings settings = Settings(dir, 100);
  settings.path = dir.File("a/b/log.txt");
  RotatingFileWriter writer(std::move(settings));
  ASSERT_TRUE(writer.Write("x\n"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("a/b/log.txt")), "x\n");
  writer.WaitForCleanupForTesting();
}

TEST(RotatingFileTest, AFileThatCannotBeCreatedFailsEveryWrite) {
  test::TempDir dir;
  // A regular file stands where the path needs a folder, so creating the folder fails whatever the
  // user's permissions.
  test::WriteFileBytes(dir.File("blocker"), "");
  RotatingFileSettings settings = Settings(dir, 100);
  settings.path = dir.File("blocker/log.txt");
  RotatingFileWriter writer(std::move(settings));
  // The second round shows that a failed open leaves no state behind that would let a later write
  // succeed or fail differently.
  for (int i = 0; i < 2; ++i) {
    const Result<void> written = writer.Write("x\n");
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error().Text(), testing::StartsWith("can't make directories for new logfile: "));
  }
  writer.WaitForCleanupForTesting();
}

TEST(RotatingFileTest, AWriteThatFillsTheDiskLeavesNoPartOfItsLine) {
  // The disk takes 25 bytes: the third line of ten fits only in part.
  test::TempDir dir;
  RotatingFileWriter writer(Settings(dir, 1000));
  {
    const test::ScopedFileSizeLimit fullDisk(25);
    ASSERT_TRUE(writer.Write("line 1...\n"));
    ASSERT_TRUE(writer.Write("line 2...\n"));
    const Result<void> third = writer.Write("line 3...\n");
    ASSERT_FALSE(third);
    EXPECT_THAT(third.error().Text(), testing::HasSubstr("File too large"));
    // The 5 bytes of the third line that still fitted are gone again, so the file ends at byte 20,
    // after a whole line.
    EXPECT_EQ(test::ReadFileBytes(dir.File("log.txt")), "line 1...\nline 2...\n");
    EXPECT_FALSE(writer.Write("line 4...\n"));
  }
  // Space again: the next line follows the last whole one.
  ASSERT_TRUE(writer.Write("line 5...\n"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("log.txt")), "line 1...\nline 2...\nline 5...\n");
  writer.WaitForCleanupForTesting();
}

// Each entry is one thread digit, 49 x's and a newline, 51 bytes. Nineteen of them (969 bytes) fit
// under the limit of 1000 and a twentieth doesn't, so 400 entries force some twenty rotations
// while the threads compete.
TEST(RotatingFileTest, LinesFromManyThreadsNeverInterleaveAcrossRotations) {
  test::TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kLines = 100;
  const std::string line(49, 'x');
  {
    RotatingFileWriter writer(Settings(dir, 1000, 1000));
    {
      // Leaving this block destroys the jthreads and so joins them; the cleanup wait and the
      // reading below need every write to be finished.
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&writer, &line, t] {
          for (int i = 0; i < kLines; ++i) {
            EXPECT_TRUE(writer.Write(std::to_string(t) + line + "\n"));
          }
        });
      }
    }
    writer.WaitForCleanupForTesting();
  }
  std::string all = test::ReadFileBytes(dir.File("log.txt"));
  for (const auto& [name, text] : Backups(dir)) {
    EXPECT_LE(text.size(), 1000U);
    all += text;
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kLines) * 51);
  // Every file holds whole entries, so the joined text can be cut at multiples of 51 in whichever
  // order the files were added. The digit at each start is skipped, since the order of the threads
  // is open.
  for (std::size_t at = 0; at + 51 <= all.size(); at += 51) {
    ASSERT_EQ(all.substr(at + 1, 50), line + "\n") << "at " << at;
  }
}

}  // namespace
}  // namespace ornika
