/*
 * Checks that RunIOLoop goes on to the remaining completions after one throws, and that the text
 * of the failure reaches the process log.
 */
#include "http/io_loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <stdexcept>
#include <string>

#include "common/panic.hpp"
#include "support/memory_log_output.hpp"

namespace ornika {
namespace {

TEST(IOLoopTest, AFailureInACompletionEndsNeitherTheLoopNorTheOtherCompletions) {
  auto out = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger logger(test::NewMemoryLogger(Level::Debug, out));
  struct Case {
    const char* name;
    void (*fail)();
    const char* logged;
  };
  // All cases share one log output, so each looks for a text that no other case throws.
  const Case cases[] = {
      {"a standard exception", [] { throw std::length_error("field value too large"); }, "field value too large"},
      {"a panic", [] { throw Panic("gone wrong"); }, "gone wrong"},
      {"anything else", [] { throw 42; }, "unknown failure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context loop;
    int after = 0;
    // Failures and counters alternate: after reaches 2 only if the loop goes on past both throws,
    // not just the first.
    boost::asio::post(loop, c.fail);
    boost::asio::post(loop, [&] { ++after; });
    boost::asio::post(loop, c.fail);
    boost::asio::post(loop, [&] { ++after; });
    RunIOLoop(loop);  // returns once the loop has run out of work
    EXPECT_EQ(after, 2);
    EXPECT_NE(out->Text().find(c.logged), std::string::npos) << out->Text();
  }
}

}  // namespace
}  // namespace ornika
