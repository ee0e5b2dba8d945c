/*
 * Builds loggers through NewServiceLogger and compares what reaches log.txt with what reaches an
 * in-memory console. The level text is first turned into settings by SettingsForLevel; a bad
 * folder or level ends in a Panic before anything is written. Valid loggers then send each entry
 * to both outputs, and the later tests show where these differ: a full disk costs only the file
 * its lines, and rotation happens only there. File contents are read back as bytes or parsed into
 * entries.
 */
#include "logging/service_logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "logging/backup_files.hpp"
#include "logging/rotating_file.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_file_helpers.hpp"
#include "support/memory_log_output.hpp"
#include "support/startup_temp_dir.hpp"

namespace ornika {
namespace {

using testing::HasSubstr;

// The size of 50 and the single backup passed in hold for info and error, while debug replaces
// them with 1024 and 15 and turns the caller field on. Level names match exactly: other capitals,
// a trailing space or warn give no settings.
TEST(ServiceLoggerTest, TheConfiguredLevelSetsLevelFileSizeBackupsAndCaller) {
  struct Case {
    std::string level;
    std::optional<LevelSettings> want;
  };
  const Case cases[] = {
      {"debug", LevelSettings{Level::Debug, true, 1024, 15}},
      {"info", LevelSettings{Level::Info, false, 50, 1}},
      {"error", LevelSettings{Level::Error, false, 50, 1}},
      {"Info", std::nullopt},
      {"INFO", std::nullopt},
      {"warn", std::nullopt},
      {"", std::nullopt},
      {"info ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const auto got = SettingsForLevel(c.level, 50, 1);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    // Both sides are empty here, as the assertion above has shown, so there are no fields to
    // compare.
    if (!got) continue;
    EXPECT_EQ(got->minLevel, c.want->minLevel);
    EXPECT_EQ(got->callerField, c.want->callerField);
    EXPECT_EQ(got->maxLogFileSizeInMegabytes, c.want->maxLogFileSizeInMegabytes);
    EXPECT_EQ(got->maxLogFilesBackup, c.want->maxLogFilesBackup);
  }
}

TEST(ServiceLoggerTest, AMissingFolderOrAnUnknownLevelIsAPanicAndWritesNothing) {
  test::TempDir dir;
  const std::string missing = dir.File("missing");
  struct Case {
    std::string level;
    std::string folder;
    std::string failure;
  };
  const Case cases[] = {
      {"info", missing, "Logs path: " + missing + ", does not exist"},
      {"Info", missing, "Logs path: " + missing + ", does not exist"},  // the folder is checked first
      {"Info", dir.Path().string(), "Invalid Loglevel Info. Allowed values: debug, error, info"},
      {"warn", dir.Path().string(), "Invalid Loglevel warn. Allowed values: debug, error, info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level + " " + c.folder);
    auto console = std::make_shared<test::MemoryLogOutput>();
    try {
      NewServiceLogger(c.level, c.folder, 50, 1, console);
      // Reached only if the call returns normally; without it a logger that accepted bad input
      // would pass unnoticed.
      ADD_FAILURE() << "no panic";
    } catch (const Panic& p) {
      EXPECT_EQ(std::string(p.what()), c.failure);
    }
    EXPECT_EQ(console->Count(), 0U);
  }
  // Not even an empty log.txt may appear in the folder that does exist.
  EXPECT_TRUE(test::FileNames(dir.Path()).empty());
}

// The level sets a lower bound on what is written. A panic entry passes at every level, and Panic
// logs it before it throws, so it is the last line of both outputs.
TEST(ServiceLoggerTest, EveryEntryGoesToTheFileAndTheConsoleAlike) {
  struct Case {
    std::string level;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"debug", {"debug 1", "info 2", "warn 3", "error 4", "panic 5"}},
      {"info", {"info 2", "warn 3", "error 4", "panic 5"}},
      {"error", {"error 4", "panic 5"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    test::TempDir dir;
    auto console = std::make_shared<test::MemoryLogOutput>();
    {
      Logger logger = NewServiceLogger(c.level, dir.Path().string(), 50, 1, console);
      logger.Debug("debug {}", 1);
      logger.Info("info {}", 2);
      logger.Warn("warn {}", 3);
      logger.Error("error {}", 4);
      EXPECT_THROW(logger.Panic("panic {}", 5), Panic);
    }
    EXPECT_EQ(test::ReadFileBytes(dir.Path() / "log.txt"), console->Text());
    // Debug lines carry an extra caller field, so the parser has to be told whether to expect it.
    EXPECT_EQ(test::Messages(*console, c.level == "debug"), c.messages);
    const auto panicEntry = test::ParseLogEntry(console->Lines().back(), c.level == "debug");
    EXPECT_EQ(panicEntry.level, "PANIC");
    // The stack trace belongs to panic entries at each of the three levels, unlike the caller
    // field, which only debug adds.
    EXPECT_THAT(panicEntry.stackTrace, HasSubstr("service_logger_test.cpp:"));
    if (c.level == "debug") {
      EXPECT_THAT(panicEntry.caller, testing::StartsWith("logging/service_logger_test.cpp:"));
    }
  }
}

// Lines lost to the file are counted, and the next write that succeeds puts a notice with the
// count and the reason in front of its own line. With the layout the next test spells out, an
// entry here has 61 bytes, so two fit in 150 and the notice reports 8 of the 10 as lost.
TEST(ServiceLoggerTest, AFullDiskLosesWholeLinesOnlyAndTheFileThenSaysHowManyWereLost) {
  // The disk holds some three lines; the console still gets every one.
  test::TempDir dir;
  auto console = std::make_shared<test::MemoryLogOutput>();
  Logger logger = NewServiceLogger("info", dir.Path().string(), 50, 1, console);
  const std::string path = (dir.Path() / "log.txt").string();
  {
    const test::ScopedFileSizeLimit fullDisk(150);
    for (int i = 0; i < 10; ++i) logger.Info("entry {} of a disk that fills up", i);
  }
  logger.Info("space again");
  std::vector<std::string> messages;
  std::istringstream file(test::ReadFileBytes(path));
  for (std::string line; std::getline(file, line);) messages.push_back(test::ParseLogEntry(line).message);
  // At least one entry, the notice and the final line must be there; this also keeps the unsigned
  // subtraction below from wrapping.
  ASSERT_GE(messages.size(), 3U);
  const std::size_t kept = messages.size() - 2;
  for (std::size_t i = 0; i < kept; ++i) {
    EXPECT_EQ(messages[i], "entry " + std::to_string(i) + " of a disk that fills up");
  }
  // The expected count is derived from the entries found, so the test doesn't depend on the exact
  // length of a line.
  EXPECT_EQ(messages[kept], std::to_string(10 - kept) + " log lines were lost while writing failed: write " + path +
                                ": File too large");
  EXPECT_EQ(messages.back(), "space again");
  // Ten entries and the final line: the notice about lost lines goes to the file alone.
  EXPECT_EQ(console->Count(), 11U);
}

// One instant is shown in two ways: the line says 11:15 in the local zone and the backup's name
// says 09-15 in UTC.
TEST(ServiceLoggerTest, LinesCarryLocalTimeWhileTheBackupNameCarriesUTC) {
  // The file of the 50 MB limit is made nearly full without writing 50 MB: a sparse file.
  std::optional<std::string> savedTZ;
  // The zone belongs to the whole process, so the old value is kept for the end, including the
  // case that none was set. POSIX counts zone offsets westwards, so TEST-2 is two hours ahead of
  // UTC.
  if (const char* tz = std::getenv("TZ")) savedTZ = tz;
  ::setenv("TZ", "TEST-2", 1);
  ::tzset();
  test::TempDir dir;
  const std::string logFile = dir.File("log.txt");
  test::WriteFileBytes(logFile, "");
  constexpr std::uint64_t kLimit = 50 * kBytesPerMegabyte;
  const auto t = std::chrono::system_clock::from_time_t(1616058902) + std::chrono::milliseconds(317);
  const std::string line = "2021-03-18 11:15:02.317\tINFO\thello\n";  // 09:15 UTC is 11:15 here
  // The file is left exactly one line short of the limit. The first write after a start rotates on
  // reaching the limit, so this single entry moves the file away.
  ASSERT_EQ(::truncate(logFile.c_str(), static_cast<off_t>(kLimit - line.size())), 0);
  auto console = std::make_shared<test::MemoryLogOutput>();
  {
    Logger logger = NewServiceLogger("info", dir.Path().string(), 50, 1, console, test::FixedClock(t));
    logger.Info("hello");
  }
  EXPECT_EQ(console->Text(), line);
  EXPECT_EQ(test::ReadFileBytes(logFile), line);
  const auto names = test::FileNames(dir.Path());
  // Nothing here waits for the cleanup, so the backup may be found before or after its
  // compression.
  EXPECT_TRUE(names.contains("log-2021-03-18T09-15-02.317.txt") ||
              names.contains("log-2021-03-18T09-15-02.317.txt.gz"));
  if (savedTZ) {
    ::setenv("TZ", savedTZ->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace ornika
