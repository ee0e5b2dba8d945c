#include "common/panic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "logging/logger.hpp"

namespace ornika {
namespace {

constexpr int kRaisingLine = __LINE__ + 1;
[[gnu::noinline]] void RaisingFunction() { throw Panic("the disk is gone"); }

TEST(PanicTest, APanicCarriesTheStackTraceOfWhereItWasRaised) {
  try {
    RaisingFunction();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "the disk is gone");
    // The first frame is the raising code, with its file and line.
    EXPECT_THAT(p.StackTrace(), testing::StartsWith("ornika::(anonymous namespace)::RaisingFunction()\n\t"));
    EXPECT_THAT(p.StackTrace(), testing::HasSubstr("common/panic_test.cpp:" + std::to_string(kRaisingLine) + "\n"));
  }
}

TEST(PanicTest, AnUncaughtFailureOnAnyThreadEndsTheProcessWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    std::function<void()> body;
    std::string text;
  };
  const Case cases[] = {
      {"panic on the main thread", [] { RunGuarded(RaisingFunction); }, "^the disk is gone\n\n.*RaisingFunction"},
      {"panic on another thread",
       [] {
         std::thread t([] { RunGuarded(RaisingFunction); });
         t.join();
       },
       "^the disk is gone\n\n"},
      {"other exception", [] { RunGuarded([] { throw std::runtime_error("bad state"); }); }, "^bad state\n\n"},
      {"exception escaping an unguarded thread",
       [] {
         InstallTerminateHandler();
         std::thread t([] { throw std::runtime_error("escaped"); });
         t.join();
       },
       "^escaped\n\n"},
      // Where standard error is the journal that has the panic's entry with its trace already.
      {"logged panic, standard error the journal",
       [] {
         SetLoggedPanicTracesReachStandardError(true);
         RunGuarded([] { throw Panic("logged", "frame\n\tfile.cpp:1", true); });
       },
       "^logged\n$"},
      {"panic not logged, standard error the journal",
       [] {
         SetLoggedPanicTracesReachStandardError(true);
         RunGuarded([] { throw Panic("not logged", "frame\n\tfile.cpp:1", false); });
       },
       "^not logged\n\nframe\n\tfile.cpp:1\n$"},
      {"logged panic, standard error elsewhere",
       [] { RunGuarded([] { throw Panic("logged", "frame\n\tfile.cpp:1", true); }); },
       "^logged\n\nframe\n\tfile.cpp:1\n$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.body(), testing::ExitedWithCode(2), c.text);
  }
}

// Resident memory of this process, in bytes.
std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(PanicTest, PanicsOnAThousandFreshThreadsKeepMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own bookkeeping dominates the process's memory";
#endif
  // Each panic on a new thread (a refused request on a new connection) once cost that thread a
  // symbolising state of tens of megabytes that was never freed.
  auto panicOnANewThread = [] {
    std::string trace;
    std::thread t([&] {
      try {
        log.Panic("refused");
      } catch (const Panic& p) {
        trace = p.StackTrace();
      }
    });
    t.join();
    return trace;
  };
  ASSERT_THAT(panicOnANewThread(), testing::HasSubstr("\n\t"));  // warm-up: the one shared state
  const std::size_t before = ResidentBytes();
  constexpr std::size_t kBound = 32u << 20;  // generous: the fault grew by that much on one thread
  for (int i = 0; i < 1000; ++i) {
    panicOnANewThread();
    const std::size_t now = ResidentBytes();
    ASSERT_LT(now > before ? now - before : 0, kBound) << "after " << i + 1 << " panics";
  }
}

}  // namespace
}  // namespace ornika
