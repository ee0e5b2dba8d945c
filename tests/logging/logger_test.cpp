/*
 * Checks the logger from the text of a single line up to its behaviour with failing outputs,
 * panics and several threads. Most tests build a logger over a MemoryLogOutput, often with a fixed
 * clock, log through it, and compare the captured text or its parsed fields. The outage tests
 * assemble Logger::Options themselves, to combine two outputs and collect the error reports. The
 * fixture changes the process-wide time zone around each test, so EntryTime() gives the intended
 * instant only after SetUp() has run.
 */
#include "logging/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include "support/memory_log_output.hpp"

namespace ornika {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Runs the test in a time zone two hours east of UTC, so that local time and UTC differ.
class LoggerTest : public testing::Test {
 protected:
  // The sign in a POSIX TZ value is reversed: "TEST-2" lies two hours east of UTC. tzset() makes
  // the C library take up the new value. The old one is copied into a string, because the pointer
  // from getenv may not survive setenv.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTZ_ = tz;
    ::setenv("TZ", "TEST-2", 1);
    ::tzset();
  }
  void TearDown() override {
    // An empty optional means TZ was not set at all, which differs from being set to an empty
    // value, so it is removed again.
    if (savedTZ_) {
      ::setenv("TZ", savedTZ_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // 18 March 2021, 10:30:00.123456 local time.
  static std::chrono::system_clock::time_point EntryTime() {
    // tm counts years from 1900 and months from 0, so 2 is March. With tm_isdst at -1, mktime
    // works out for itself whether summer time applies. In the test zone the result is 08:30 UTC,
    // so a stamp written in UTC would show the wrong hour.
    std::tm local{};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 18;
    local.tm_hour = 10;
    local.tm_min = 30;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::microseconds(123456);
  }

 private:
  std::optional<std::string> savedTZ_;
};

TEST_F(LoggerTest, TimeTextIsLocalTimeWithTruncatedMilliseconds) {
  EXPECT_EQ(LogLineTimeStamp(EntryTime()), "2021-03-18 10:30:00.123");
  // 123456 + 876543 is 999999 microseconds. Rounding would carry into 10:30:01.000; cutting off
  // gives .999.
  EXPECT_EQ(LogLineTimeStamp(EntryTime() + std::chrono::microseconds(876543)), "2021-03-18 10:30:00.999");
}

TEST_F(LoggerTest, LineLayoutAtEachLevel) {
  struct Case {
    // The level the logger is set to, not that of the entry. The last two cases show that a logger
    // at Debug adds the caller field to an Info entry as well.
    Level level;
    std::function<void(Logger&)> log;
    std::string want;  // "CALLER" stands for the caller field
  };
  // An empty message keeps the tab before it, a tab at the start of a message is left alone, and a
  // line break inside a message is written as it is.
  const Case cases[] = {
      {Level::Info, [](Logger& l) { l.Info("TSE added, Serial Number: {}", "01ab"); },
       "2021-03-18 10:30:00.123\tINFO\tTSE added, Serial Number: 01ab"},
      {Level::Info, [](Logger& l) { l.Warn("Too many POS clients"); },
       "2021-03-18 10:30:00.123\tWARN\tToo many POS clients"},
      {Level::Info, [](Logger& l) { l.Error("failed: {}", NewError("boom")); },
       "2021-03-18 10:30:00.123\tERROR\tfailed: boom"},
      {Level::Info, [](Logger& l) { l.Info(""); }, "2021-03-18 10:30:00.123\tINFO\t"},
      {Level::Info, [](Logger& l) { l.Info("\tLog Level: {}", "info"); },
       "2021-03-18 10:30:00.123\tINFO\t\tLog Level: info"},
      {Level::Info, [](Logger& l) { l.Info("first\nsecond"); }, "2021-03-18 10:30:00.123\tINFO\tfirst\nsecond"},
      {Level::Error, [](Logger& l) { l.Error("kept"); }, "2021-03-18 10:30:00.123\tERROR\tkept"},
      {Level::Debug, [](Logger& l) { l.Debug("lock {} for {}", 3, ShortDuration(std::chrono::seconds(30))); },
       "2021-03-18 10:30:00.123\tDEBUG\tCALLER\tlock 3 for 30s"},
      {Level::Debug, [](Logger& l) { l.Info(""); }, "2021-03-18 10:30:00.123\tINFO\tCALLER\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto out = std::make_shared<test::MemoryLogOutput>();
    Logger logger = test::NewMemoryLogger(c.level, out, test::FixedClock(EntryTime()));
    c.log(logger);
    std::string want = c.want;
    // The line number of each lambda changes with edits to this file, so the caller's form is
    // checked first and the actual text then replaces the placeholder, which is 6 characters long.
    // CallerFieldNamesTheCallingLine checks the exact number.
    if (const auto at = want.find("CALLER"); at != std::string::npos) {
      const std::string caller = test::ParseLogEntry(out->Lines().at(0), true).caller;
      EXPECT_THAT(caller, testing::MatchesRegex("logging/logger_test\\.cpp:[0-9]+"));
      want.replace(at, 6, caller);
    }
    EXPECT_EQ(out->Text(), want + "\n");
  }
}

TEST_F(LoggerTest, EntriesBelowTheLevelAreDropped) {
  struct Case {
    Level level;
    std::vector<std::string> kept;
  };
  // Panic is left out because it throws; its handling at a higher level has a test of its own
  // below.
  const Case cases[] = {
      {Level::Debug, {"DEBUG", "INFO", "WARN", "ERROR"}},
      {Level::Info, {"INFO", "WARN", "ERROR"}},
      {Level::Error, {"ERROR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LevelName(c.level));
    auto out = std::make_shared<test::MemoryLogOutput>();
    Logger logger = test::NewMemoryLogger(c.level, out);
    logger.Debug("d");
    logger.Info("{}", "i");
    logger.Warn("w");
    logger.Error("{}", "e");
    std::vector<std::string> levels;
    // The second argument tells the parser to expect a caller field, which is present only when
    // the logger is at Debug.
    for (const auto& line : out->Lines()) levels.push_back(test::ParseLogEntry(line, c.level == Level::Debug).level);
    EXPECT_EQ(levels, c.kept);
  }
}

TEST_F(LoggerTest, CallerFieldNamesTheCallingLine) {
  auto out = std::make_shared<test::MemoryLogOutput>();
  Logger logger = test::NewMemoryLogger(Level::Debug, out);
  // clang-format off
  const int formattedLine = __LINE__; logger.Debug("{}", "x");
  const int joinedLine = __LINE__; logger.Warn("y");
  // clang-format on
  const auto lines = out->Lines();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(test::ParseLogEntry(lines[0], true).caller, "logging/logger_test.cpp:" + std::to_string(formattedLine));
  EXPECT_EQ(test::ParseLogEntry(lines[1], true).caller, "logging/logger_test.cpp:" + std::to_string(joinedLine));
}

TEST_F(LoggerTest, PanicIfErrorNamesItsCallerAndPanicsWithTheErrorText) {
  auto out = std::make_shared<test::MemoryLogOutput>();
  // PanicIfError takes no logger, so the test installs its own as the process logger for this
  // scope.
  test::ScopedProcessLogger scoped(test::NewMemoryLogger(Level::Debug, out));
  // A result without an error returns normally and writes nothing.
  PanicIfError(Result<void>{});
  EXPECT_EQ(out->Count(), 0U);
  // Declared outside the try block, because it is compared after the exception has been caught.
  int line = 0;
  try {
    // clang-format off
    line = __LINE__; PanicIfError(Result<void>(std::unexpected(NewError("disk on fire"))));
    // clang-format on
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "disk on fire");
  }
  const auto entry = test::ParseLogEntry(out->Lines().at(0), true);
  EXPECT_EQ(entry.level, "PANIC");
  // The entry has to name the line that called PanicIfError, not the place inside it where the
  // panic is raised.
  EXPECT_EQ(entry.caller, "logging/logger_test.cpp:" + std::to_string(line));
  EXPECT_EQ(entry.message, "disk on fire");
}

// Logs at panic level from a function of its own, so the trace's first frame can be recognised.
[[gnu::noinline]] void PanickingCaller(Logger& logger) { logger.Panic("cannot go on: {}", 7); }

TEST_F(LoggerTest, PanicEntryCarriesTheStackTraceAndThrowsAtAnyLevel) {
  auto out = std::make_shared<test::MemoryLogOutput>();
  // At Error the logger adds no caller field, yet the panic entry is still written and still
  // carries its trace.
  Logger logger = test::NewMemoryLogger(Level::Error, out, test::FixedClock(EntryTime()));
  try {
    PanickingCaller(logger);
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "cannot go on: 7");
  }
  ASSERT_EQ(out->Count(), 1U);
  const std::string text = out->Text();
  EXPECT_THAT(text, StartsWith("2021-03-18 10:30:00.123\tPANIC\tcannot go on: 7\n"));
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(out->SyncCount(), 1);  // flushed before the failure goes on

  const std::string trace = test::ParseLogEntry(out->Lines().at(0)).stackTrace;
  // Frames: a function name, then a tab and "file:line" on the next line; none inside the logger.
  std::vector<std::string> lines;
  // Splits the trace at line breaks. On the last line find returns npos, and substr clips the
  // oversized length to what is left. The condition uses <= so that a trace ending in a line break
  // would yield a final empty line, which the checks below would then catch.
  for (std::size_t start = 0; start <= trace.size();) {
    const auto end = trace.find('\n', start);
    lines.push_back(trace.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Four lines are two frames. The even count checked next also keeps lines[i + 1] in range in the
  // loop below.
  ASSERT_GE(lines.size(), 4U);
  ASSERT_EQ(lines.size() % 2, 0U);
  EXPECT_THAT(lines[0], HasSubstr("PanickingCaller")) << trace;
  EXPECT_THAT(lines[1], testing::MatchesRegex("\t.*logger_test\\.cpp:[0-9]+"));
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    SCOPED_TRACE(lines[i]);
    EXPECT_THAT(lines[i], testing::Not(HasSubstr("ornika::Logger::")));
    EXPECT_THAT(lines[i + 1], StartsWith("\t"));
    EXPECT_THAT(lines[i + 1], HasSubstr(":"));
  }
}

TEST_F(LoggerTest, TheDiscardingLoggerWritesNothingButStillPanics) {
  // A default-constructed logger has no output, but a panic must still stop the caller, so Panic
  // throws here as well.
  Logger discarding;
  EXPECT_TRUE(discarding.Discards());
  discarding.Error("lost");
  EXPECT_THROW(discarding.Panic("gone"), Panic);
}

TEST_F(LoggerTest, AFailingOutputIsReportedAndTheNextStillWrites) {
  auto failing = std::make_shared<test::MemoryLogOutput>();
  auto console = std::make_shared<test::MemoryLogOutput>();
  failing->FailWrites(NewError("disk full"));
  std::vector<std::string> reports;
  Logger::Options options;
  // The failing output comes first, so the console receiving the line shows that the logger goes
  // on after an error.
  options.outputs = {failing, console};
  options.clock = test::FixedClock(EntryTime());
  // The callback holds a reference to reports, which is declared before the logger and therefore
  // outlives it.
  options.reportError = [&reports](const std::string& text) { reports.push_back(text); };
  Logger logger(std::move(options));
  logger.Info("hello");
  EXPECT_EQ(console->Text(), "2021-03-18 10:30:00.123\tINFO\thello\n");
  EXPECT_EQ(reports, std::vector<std::string>{"2021-03-18 10:30:00.123 write error: disk full"});
}

TEST_F(LoggerTest, AFailingOutputIsReportedOnceAndItsLostLinesAreCountedWhenItWorksAgain) {
  struct Case {
    std::string name;
    int lost;            // entries logged while the first output fails
    std::string notice;  // the line it gets before the next entry
  };
  const Case cases[] = {
      {"one line lost", 1, "2021-03-18 10:30:00.123\tERROR\t1 log line was lost while writing failed: disk full"},
      {"many lines lost", 5, "2021-03-18 10:30:00.123\tERROR\t5 log lines were lost while writing failed: disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = std::make_shared<test::MemoryLogOutput>();
    auto console = std::make_shared<test::MemoryLogOutput>();
    std::vector<std::string> reports;
    Logger::Options options;
    options.outputs = {file, console};
    options.clock = test::FixedClock(EntryTime());
    options.reportError = [&reports](const std::string& text) { reports.push_back(text); };
    Logger logger(std::move(options));
    logger.Info("before");
    // The second outage shows that the count and the "already reported" state start afresh. With 5
    // lost lines, each round gives one report at the first failure, then the notice with the
    // number 5 when "after" is written.
    for (int outage = 0; outage < 2; ++outage) {
      file->FailWrites(NewError("disk full"));
      for (int i = 0; i < c.lost; ++i) logger.Info("lost {}", i);
      file->FailWrites(std::nullopt);
      logger.Info("after {}", outage);
    }
    const std::string lost = c.lost == 1 ? "line" : "lines";
    // Lost lines are not written later: the output gets the notice in their place, directly before
    // the first entry that succeeds.
    EXPECT_EQ(file->Lines(), (std::vector<std::string>{"2021-03-18 10:30:00.123\tINFO\tbefore", c.notice,
                                                       "2021-03-18 10:30:00.123\tINFO\tafter 0", c.notice,
                                                       "2021-03-18 10:30:00.123\tINFO\tafter 1"}));
    // Each outage: one report when it begins, one when it ends.
    const std::vector<std::string> outageReports = {
        "2021-03-18 10:30:00.123 write error: disk full",
        "2021-03-18 10:30:00.123 writing works again after " + std::to_string(c.lost) + " lost log " + lost};
    std::vector<std::string> want = outageReports;
    want.insert(want.end(), outageReports.begin(), outageReports.end());
    EXPECT_EQ(reports, want);
    // The other output took every entry and no notice.
    EXPECT_EQ(console->Count(), static_cast<std::size_t>(1 + 2 * (c.lost + 1)));
  }
}

TEST_F(LoggerTest, ConsoleLineCutShortIsEndedBeforeTheNextLine) {
  // A pipe that holds only part of a line: the rest fails once the reader is gone, and a console
  // that works again starts the next line on a line of its own.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The capacity is asked for instead of assumed, because the test has to fill the pipe exactly.
  const int pipeSize = ::fcntl(ends[1], F_GETPIPE_SZ);
  ASSERT_GT(pipeSize, 0);
  // Without O_NONBLOCK the write would wait for a reader, and the only reader is this same thread.
  ASSERT_EQ(::fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  FdLogOutput console(ends[1]);
  // With the line break, 101 bytes more than the pipe can hold. For a capacity of 65536 the write
  // is 65637 bytes long.
  const std::string longLine(static_cast<std::size_t>(pipeSize) + 100, 'x');
  EXPECT_FALSE(console.Write(longLine + "\n"));  // the pipe takes pipeSize bytes, then EAGAIN
  std::string drained(static_cast<std::size_t>(pipeSize), '\0');
  // Takes out exactly the part that got through, so the next read sees nothing but what the second
  // write adds.
  ASSERT_EQ(::read(ends[0], drained.data(), drained.size()), pipeSize);
  ASSERT_TRUE(console.Write("next\n"));
  char buffer[16] = {};
  // One line break to end the broken line plus the 5 bytes of "next\n". The larger buffer would
  // show any extra bytes as a different count.
  ASSERT_EQ(::read(ends[0], buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "\nnext\n");
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST_F(LoggerTest, EntriesFromManyThreadsStayWhole) {
  auto out = std::make_shared<test::MemoryLogOutput>();
  Logger logger = test::NewMemoryLogger(Level::Info, out);
  constexpr int kThreads = 4;
  constexpr int kEntries = 200;
  {
    // The jthreads join when this block ends, so the 800 entries are written before Lines() is
    // read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it while the threads run.
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kEntries; ++i) logger.Info("thread {} entry {}", t, i);
      });
    }
  }
  const auto lines = out->Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  for (const auto& line : lines) {
    // Text from two threads mixed into one line would fail this pattern. The order between threads
    // is left open. A single digit for the thread is enough while kThreads is at most 10.
    EXPECT_THAT(test::ParseLogEntry(line).message, testing::MatchesRegex("thread [0-9] entry [0-9]+"));
  }
}

}  // namespace
}  // namespace ornika
