// Runs a program as a child process for end-to-end tests: its standard output is collected line by
// line and its standard error as text, tests wait for a line with a deadline, and the process is
// stopped (or found ended) on the way out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ornika::test {

class ChildProcess {
 public:
  // Starts `program` with `args`, the current environment and working folder, standard input
  // from /dev/null and standard output and error on pipes. Throws std::runtime_error when the
  // process cannot be started.
  explicit ChildProcess(const std::string& program, const std::vector<std::string>& args = {});
  // Kills the process if it still runs and waits for it and for the readers.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  using LineMatcher = std::function<bool(const std::string&)>;

  // The index of the first output line at or after `from` that `matches`, waiting for it until
  // `timeout` has passed; nullopt when it did not come (or the output ended without it).
  std::optional<std::size_t> WaitForLine(const LineMatcher& matches, std::chrono::milliseconds timeout,
                                         std::size_t from = 0);
  // The same for the first line that contains `text`.
  std::optional<std::size_t> WaitForLine(std::string_view text, std::chrono::milliseconds timeout,
                                         std::size_t from = 0);

  // The output lines so far, without their line feeds.
  [[nodiscard]] std::vector<std::string> Lines() const;
  [[nodiscard]] std::size_t LineCount() const;
  // Everything written to standard error so far.
  [[nodiscard]] std::string Stderr() const;
  // The output lines at or after `from` that contain `text`.
  [[nodiscard]] std::vector<std::string> LinesContaining(std::string_view text, std::size_t from = 0) const;

  // Waits until the process ends: its exit status, or 128 plus the signal that ended it; nullopt
  // when it still runs after `timeout`.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // Waits until the process closed its standard output and standard error (all lines and all
  // of Stderr are then in); false when either was still open after `timeout`.
  bool WaitForOutputEnd(std::chrono::milliseconds timeout);
  // Ends the process with SIGTERM (SIGKILL if it does not end within `grace`) and returns how it
  // ended, as WaitForExit does. A process that had already ended is only reported.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  void ReadOutput(int fd);
  void ReadErrors(int fd);
  void Reap();
  void SignalIfRunning(int signal);

  pid_t pid_ = -1;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partialLine_;
  bool outputClosed_ = false;
  std::string stderr_;
  bool errorsClosed_ = false;
  std::optional<int> exitStatus_;
  // Declared last: started after everything above exists, joined before it goes.
  std::thread outReader_;
  std::thread errReader_;
  std::thread reaper_;
};

}  // namespace ornika::test
