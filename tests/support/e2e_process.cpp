/*
 * Runs a program as a child process and lets tests wait for its output lines and its end. The
 * constructor spawns it with both output streams on pipes and starts three threads: one splits
 * standard output into lines, one gathers standard error, one records the exit status. They
 * publish under mutex_ and signal changed_, on which the waiting methods sleep. The end of the
 * output and the exit are separate events, seen in either order.
 */
#include "support/e2e_process.hpp"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): kill and sigaction of POSIX
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace ornika::test {
namespace {

constexpr std::size_t kReadChunk = 4096;
constexpr int kSignalExitBase = 128;

// A pipe whose ends are closed on every way out unless handed on.
struct Pipe {
  // -1 marks an end this object does not own, which the destructor skips.
  int readEnd = -1;
  int writeEnd = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of spawned programs. A stray copy of a write end
    // in another child would hold back the end of file the readers wait for.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~Pipe() {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // The caller takes over the descriptor and has to close it.
  int TakeReadEnd() {
    const int fd = readEnd;
    readEnd = -1;
    return fd;
  }
  void CloseWriteEnd() {
    ::close(writeEnd);
    writeEnd = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions{};
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Exit code 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137, as shells report it.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kSignalExitBase + WTERMSIG(status);
  return -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
  Pipe out;
  Pipe err;
  SpawnActions spawn;
  posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates on the standard descriptors do not inherit close-on-exec, so they stay open in
  // the program.
  posix_spawn_file_actions_adddup2(&spawn.actions, out.writeEnd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, err.writeEnd, STDERR_FILENO);

  std::vector<std::string> argvTexts{program};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into argvTexts, so that vector must be complete before this loop and stay
  // unchanged until the spawn returns.
  for (auto& text : argvTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  const int rc = posix_spawn(&pid_, program.c_str(), &spawn.actions, nullptr, argv.data(), environ);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  // The parent's own write ends must go, or the readers would never see the end of file after the
  // child has ended.
  out.CloseWriteEnd();
  err.CloseWriteEnd();
  outReader_ = std::thread([this, fd = out.TakeReadEnd()] { ReadOutput(fd); });
  errReader_ = std::thread([this, fd = err.TakeReadEnd()] { ReadErrors(fd); });
  reaper_ = std::thread([this] { Reap(); });
}

ChildProcess::~ChildProcess() {
  // Killing comes first, since the joins would otherwise last as long as the child does.
  SignalIfRunning(SIGKILL);
  reaper_.join();
  outReader_.join();
  errReader_.join();
}

void ChildProcess::ReadOutput(int fd) {
  std::array<char, kReadChunk> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // 0 is the end of file; a negative result other than an interruption ends the loop as well.
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[static_cast<std::size_t>(i)];
      if (c == '\n') {
        // partialLine_ outlives a single read, so "ab" followed by "c\n" gives the one line "abc".
        // The clear is needed because a moved-from string has unspecified content.
        lines_.push_back(std::move(partialLine_));
        partialLine_.clear();
      } else {
        partialLine_ += c;
      }
    }
    changed_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  // A last line without a newline still counts, and it is added before outputClosed_ tells waiters
  // that nothing more will come.
  if (!partialLine_.empty()) lines_.push_back(std::move(partialLine_));
  outputClosed_ = true;
  changed_.notify_all();
}

void ChildProcess::ReadErrors(int fd) {
  std::array<char, kReadChunk> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    stderr_.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  errorsClosed_ = true;
  changed_.notify_all();
}

void ChildProcess::Reap() {
  // Wait for the end without reaping first, so that the process id stays taken (by the zombie)
  // until the status is recorded under the lock: a signal sent under the lock never reaches a
  // process that reused the id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  int status = 0;
  pid_t rc = -1;
  do {
    // The child has already ended, so this returns at once and the lock is held only briefly.
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  exitStatus_ = rc == pid_ ? DecodeStatus(status) : -1;
  changed_.notify_all();
}

void ChildProcess::SignalIfRunning(int signal) {
  std::lock_guard lock(mutex_);
  // Once the status is recorded, the id may belong to another process, so nothing is sent.
  if (!exitStatus_) ::kill(pid_, signal);
}

// Returns an index into Lines(), so passing that index plus one as `from` finds the next match.
// The matcher runs with the mutex held and must not call this object's locking methods.
std::optional<std::size_t> ChildProcess::WaitForLine(const LineMatcher& matches, std::chrono::milliseconds timeout,
                                                     std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  std::size_t next = from;
  for (;;) {
    // `next` keeps its place across wake-ups, so no line is tested twice.
    for (; next < lines_.size(); ++next) {
      if (matches(lines_[next])) return next;
    }
    // Checked only after the scan, so lines that arrived together with the end of the output are
    // still found.
    if (outputClosed_) return std::nullopt;
    // If lines came in just as the deadline passed, the loop scans them once more before giving
    // up.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == lines_.size()) {
      return std::nullopt;
    }
  }
}

std::optional<std::size_t> ChildProcess::WaitForLine(std::string_view text, std::chrono::milliseconds timeout,
                                                     std::size_t from) {
  const std::string wanted(text);
  return WaitForLine([&wanted](const std::string& line) { return line.find(wanted) != std::string::npos; }, timeout,
                     from);
}

std::vector<std::string> ChildProcess::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t ChildProcess::LineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::string ChildProcess::Stderr() const {
  std::lock_guard lock(mutex_);
  return stderr_;
}

std::vector<std::string> ChildProcess::LinesContaining(std::string_view text, std::size_t from) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (std::size_t i = from; i < lines_.size(); ++i) {
    if (lines_[i].find(text) != std::string::npos) found.push_back(lines_[i]);
  }
  return found;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The result can be ignored: after a timeout exitStatus_ is still empty, and that is what the
  // caller gets.
  changed_.wait_for(lock, timeout, [this] { return exitStatus_.has_value(); });
  return exitStatus_;
}

// An exit status alone does not mean that the readers have drained the pipes; wait here before
// judging the complete output.
bool ChildProcess::WaitForOutputEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return outputClosed_ && errorsClosed_; });
}

// A child that ends by SIGTERM gives 128 + 15 = 143, and one that had already ended gives its
// recorded status. SIGKILL follows only when the grace period runs out.
int ChildProcess::Stop(std::chrono::milliseconds grace) {
  SignalIfRunning(SIGTERM);
  if (auto status = WaitForExit(grace)) return *status;
  SignalIfRunning(SIGKILL);
  return WaitForExit(std::chrono::hours(1)).value_or(-1);
}

}  // namespace ornika::test
