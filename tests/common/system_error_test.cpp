/*
 * Checks the error text built from an errno value, and WriteAll, which reports failure by
 * returning such a value. The WriteAll tests use a real pipe and an invalid descriptor.
 */
#include "common/system_error.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/write_all.hpp"

namespace ornika {
namespace {

TEST(SystemErrorTest, NamesTheOperationTheSubjectAndTheSystemText) {
  struct Case {
    std::string_view operation;
    std::string_view subject;
    int err;
    std::string text;
  };
  // An empty subject keeps its space, hence "write : Bad file descriptor".
  const Case cases[] = {
      {"open", "/x/ornikaConfig.txt", ENOENT, "open /x/ornikaConfig.txt: No such file or directory"},
      {"mkdir", "/var/log/ornika", EACCES, "mkdir /var/log/ornika: Permission denied"},
      {"write", "", EBADF, "write : Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SystemError(c.operation, c.subject, c.err).Text(), c.text);
  }
}

TEST(SystemErrorTest, TakesErrnoAsItIsAtTheCall) {
  errno = ENOTDIR;
  EXPECT_EQ(SystemError("stat", "/a").Text(), "stat /a: Not a directory");
  EXPECT_EQ(ErrnoText(ENOENT), "No such file or directory");
}

// More than a pipe holds at once, so the writes are partial until the reader drains the pipe.
TEST(WriteAllTest, WritesEveryByteThroughPartialWrites) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string data(1 << 20, 'x');
  std::string received;
  // The reader needs its own thread: once the pipe is full, WriteAll blocks until somebody reads.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
  });
  std::size_t written = 0;
  EXPECT_EQ(WriteAll(fds[1], data, &written), 0);
  ::close(fds[1]);
  // read() returns 0 only when the write end is closed, so closing it has to come before this
  // join, which would otherwise wait forever.
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(written, data.size());
  EXPECT_EQ(received, data);
}

TEST(WriteAllTest, ReportsTheErrorNumberOfTheFailedWrite) {
  // Starts at 7 so that the 0 below shows the count is set even when the first write fails.
  std::size_t written = 7;
  EXPECT_EQ(WriteAll(-1, "text", &written), EBADF);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(WriteAll(-1, ""), 0);  // nothing to write: no call, no error
}

}  // namespace
}  // namespace ornika
