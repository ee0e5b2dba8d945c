#include "common/panic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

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
      {"panic on the main thread", [] { RunGuarded(RaisingFunction); },
       "panic: the disk is gone\n\n.*RaisingFunction"},
      {"panic on another thread",
       [] {
         std::thread t([] { RunGuarded(RaisingFunction); });
         t.join();
       },
       "panic: the disk is gone"},
      {"other exception", [] { RunGuarded([] { throw std::runtime_error("bad state"); }); },
       "panic: bad state"},
      {"exception escaping an unguarded thread",
       [] {
         InstallTerminateHandler();
         std::thread t([] { throw std::runtime_error("escaped"); });
         t.join();
       },
       "panic: escaped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.body(), testing::ExitedWithCode(2), c.text);
  }
}

}  // namespace
}  // namespace ornika
