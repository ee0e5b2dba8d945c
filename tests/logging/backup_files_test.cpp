/*
 * Checks how rotated log files are named, recognised, trimmed and compressed. The first two tests
 * cover the name rules alone: a time becomes a name, and a name is accepted or refused as a backup
 * of log.txt. The CleanupTest cases fill a temporary directory, run a cleanup or a compression
 * there, and compare the names and contents that remain. The last one goes through BackupCleaner,
 * where WaitIdleForTesting() must return before the directory is inspected.
 */
#include "logging/backup_files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "logging/backup_cleaner.hpp"
#include "support/log_file_helpers.hpp"
#include "support/startup_temp_dir.hpp"

namespace ornika {
namespace {

TEST(BackupFilesTest, BackupNamesCarryTheUTCTime) {
  using std::chrono::system_clock;
  // 1616058902 is 09:15:02 UTC on 18 March 2021. The 317999 microseconds must come out as .317:
  // the milliseconds are cut off, not rounded up to .318.
  const auto t = system_clock::from_time_t(1616058902) + std::chrono::microseconds(317999);
  EXPECT_EQ(BackupName("log.txt", t), "log-2021-03-18T09-15-02.317.txt");
  EXPECT_EQ(BackupName("log.txt", system_clock::from_time_t(0)), "log-1970-01-01T00-00-00.000.txt");
}

TEST(BackupFilesTest, OnlyNamesInTheBackupFormCount) {
  struct Case {
    std::string name;
    bool backup;
  };
  // Many of the refused names miss the form in one small way: a second .gz, no .txt, no
  // milliseconds, month 13, 29 February outside a leap year, hour 24, a space for the T, colons, a
  // capital L, or a letter before the prefix. 2024-02-29 passes because 2024 is a leap year.
  const Case cases[] = {
      {"log-2021-03-18T09-15-02.317.txt", true},
      {"log-2021-03-18T09-15-02.317.txt.gz", true},
      {"log-2024-02-29T23-59-59.999.txt", true},
      {"log.txt", false},
      {"log.txt.old", false},
      {"ornikaConfig.txt", false},
      {"server.crt", false},
      {"log-2021-03-18T09-15-02.317.txt.gz.gz", false},
      {"log-2021-03-18T09-15-02.317.gz", false},
      {"log-2021-03-18T09-15-02.txt", false},
      {"log-2021-13-18T09-15-02.317.txt", false},
      {"log-2023-02-29T09-15-02.317.txt", false},
      {"log-2021-03-18T24-15-02.317.txt", false},
      {"log-2021-03-18 09-15-02.317.txt", false},
      {"log-2021-03-18T09:15:02.317.txt", false},
      {"Log-2021-03-18T09-15-02.317.txt", false},
      {"xlog-2021-03-18T09-15-02.317.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BackupTimeText("log.txt", c.name).has_value(), c.backup);
  }
}

class CleanupTest : public testing::Test {
 protected:
  void Put(const std::string& name, const std::string& text = "x") { test::WriteFileBytes(dir_.Path() / name, text); }
  CleanupSettings Settings(int maxBackups) {
    return CleanupSettings{dir_.Path().string(), "log.txt", maxBackups, true};
  }
  test::TempDir dir_;
};

TEST_F(CleanupTest, SurplusBackupsAreDeletedAndTheRestCompressed) {
  Put("log.txt", "current");
  Put("log.txt.old");
  Put("ornikaConfig.txt");
  Put("log-2021-03-18T09-15-02.317.txt", "newest");
  Put("log-2021-03-17T09-15-02.317.txt.gz");
  Put("log-2021-03-16T09-15-02.317.txt");
  Put("log-2020-12-31T23-59-59.999.txt.gz");
  // Its time is the newest here, so counting it would take one of the two places and push out the
  // 17 March backup.
  std::filesystem::create_directory(dir_.Path() / "log-2022-01-01T00-00-00.000.txt");  // a folder: not a backup
  // With two to keep, 18 and 17 March stay, while 16 March and 31 December go, whether plain or
  // already compressed.
  CleanupBackups(Settings(2));
  EXPECT_EQ(test::FileNames(dir_.Path()),
            (std::set<std::string>{"log.txt", "log.txt.old", "ornikaConfig.txt", "log-2021-03-18T09-15-02.317.txt.gz",
                                   "log-2021-03-17T09-15-02.317.txt.gz", "log-2022-01-01T00-00-00.000.txt"}));
  EXPECT_EQ(test::ReadGzip(dir_.Path() / "log-2021-03-18T09-15-02.317.txt.gz"), "newest");
  EXPECT_EQ(test::ReadFileBytes(dir_.Path() / "log.txt"), "current");
}

TEST_F(CleanupTest, ABackupAndItsCompressedCopyCountOnce) {
  // A compression that was cut short leaves both; they are one backup, and compressing again
  // replaces the partial copy.
  Put("log-2021-03-18T09-15-02.317.txt", "whole text");
  Put("log-2021-03-18T09-15-02.317.txt.gz", "partial");
  Put("log-2021-03-17T09-15-02.317.txt.gz");
  // The pair fills the single place and 17 March is deleted. Reading back "whole text" shows that
  // the plain file, not the partial copy, was the source.
  CleanupBackups(Settings(1));
  EXPECT_EQ(test::FileNames(dir_.Path()), (std::set<std::string>{"log-2021-03-18T09-15-02.317.txt.gz"}));
  EXPECT_EQ(test::ReadGzip(dir_.Path() / "log-2021-03-18T09-15-02.317.txt.gz"), "whole text");
}

TEST_F(CleanupTest, NothingIsDeletedWithinTheNumberToKeep) {
  Put("log-2021-03-18T09-15-02.317.txt", "a");
  Put("log-2021-03-17T09-15-02.317.txt.gz", "b");
  CleanupBackups(Settings(2));
  EXPECT_EQ(test::FileNames(dir_.Path()),
            (std::set<std::string>{"log-2021-03-18T09-15-02.317.txt.gz", "log-2021-03-17T09-15-02.317.txt.gz"}));
}

TEST_F(CleanupTest, AFailedCompressionKeepsTheBackupAndLeavesNoPartialCopy) {
  const std::string source = (dir_.Path() / "log-2021-03-18T09-15-02.317.txt").string();
  Put("log-2021-03-18T09-15-02.317.txt", "text");
  std::filesystem::create_directory(source + ".gz");  // the compressed file cannot be created
  EXPECT_FALSE(CompressFile(source, source + ".gz"));
  EXPECT_EQ(test::ReadFileBytes(source), "text");

  // A source that cannot be read: the compressed file made for it is deleted again.
  std::filesystem::remove(source + ".gz");
  std::filesystem::create_directory(dir_.Path() / "unreadable");
  EXPECT_FALSE(CompressFile((dir_.Path() / "unreadable").string(), source + ".gz"));
  EXPECT_FALSE(std::filesystem::exists(source + ".gz"));
}

TEST_F(CleanupTest, TheWorkerRunsRequestsAndCanBeWaitedFor) {
  Put("log-2021-03-18T09-15-02.317.txt", "a");
  Put("log-2021-03-17T09-15-02.317.txt", "b");
  BackupCleaner cleaner(Settings(1));
  cleaner.WaitIdleForTesting();  // no request yet: nothing to wait for
  // Only the end state is checked, so the test does not depend on how many cleanups the five
  // requests lead to.
  for (int i = 0; i < 5; ++i) cleaner.Request();
  cleaner.WaitIdleForTesting();
  EXPECT_EQ(test::FileNames(dir_.Path()), (std::set<std::string>{"log-2021-03-18T09-15-02.317.txt.gz"}));
  // Added while the worker is idle, so the next request has to look at the directory afresh: 19
  // March takes the single place and the .gz of 18 March goes.
  Put("log-2021-03-19T09-15-02.317.txt", "c");
  cleaner.Request();
  cleaner.WaitIdleForTesting();
  EXPECT_EQ(test::FileNames(dir_.Path()), (std::set<std::string>{"log-2021-03-19T09-15-02.317.txt.gz"}));
}

}  // namespace
}  // namespace ornika
