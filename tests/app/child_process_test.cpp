// The harness that runs the real binary in the process tests: once it says the output has ended,
// everything the process wrote is in, standard error included.
#include <gtest/gtest.h>

#include <chrono>

#include "support/e2e_process.hpp"

namespace ornika::test {
namespace {

// A process that closes its standard output at once and writes to standard error only later:
// the end of the output is the end of both streams.
TEST(ChildProcessTest, OutputEndsOnlyOnceStandardErrorIsIn) {
  ChildProcess program("/bin/sh", {"-c", "exec 1>&-; sleep 0.2; printf 'usage error' >&2"});
  ASSERT_TRUE(program.WaitForOutputEnd(std::chrono::seconds(60)));
  EXPECT_EQ(program.Stderr(), "usage error");
  EXPECT_EQ(program.WaitForExit(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace ornika::test
