// The real binary under a service manager's notification socket (NOTIFY_SOCKET, as systemd sets
// it for Type=notify): "READY=1" once it listens and has admitted the TSEs found at start,
// "WATCHDOG=1" while it runs, "STOPPING=1" when the orderly stop begins; a start that cannot
// listen ends with status 2 before any readiness.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "e2e/service_fixture.hpp"
#include "support/test_paths.hpp"

namespace ornika::test {
namespace {

// A datagram socket standing in for the manager's, named in NOTIFY_SOCKET for the processes
// started while it lives.
class ManagerSocket {
 public:
  ManagerSocket() : path_(folder_.Path() + "/notify") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
    // Pings every 250 ms.
    ::setenv("WATCHDOG_USEC", "500000", 1);
  }
  ~ManagerSocket() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::close(fd_);
  }
  ManagerSocket(const ManagerSocket&) = delete;
  ManagerSocket& operator=(const ManagerSocket&) = delete;

  // The next message, waiting up to `timeout`; nullopt when none came.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout) const {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  // Messages until one equals `wanted` (included), or until none comes for `timeout`.
  std::vector<std::string> ReceiveUntil(const std::string& wanted, std::chrono::milliseconds timeout) const {
    std::vector<std::string> messages;
    while (const auto message = Receive(timeout)) {
      messages.push_back(*message);
      if (*message == wanted) break;
    }
    return messages;
  }

 private:
  TempFolder folder_{"ornika-notify"};
  std::string path_;
  int fd_ = -1;
};

bool Connects(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

class ServiceNotifyTest : public ServiceTest {};

TEST_F(ServiceNotifyTest, ReadyWhenListeningThenWatchdogPingsThenStopping) {
  const ManagerSocket manager;
  PlugTSE("tse1");
  service_ = std::make_unique<ChildProcess>(kBinaryPath);
  const auto untilReady = manager.ReceiveUntil("READY=1", kStartWait);
  ASSERT_FALSE(untilReady.empty()) << Service().Stderr();
  EXPECT_EQ(untilReady, std::vector<std::string>{"READY=1"}) << "nothing before readiness";
  // Ready means listening, with the TSE found at start admitted.
  EXPECT_TRUE(Connects(Installation().Port()));
  ExpectLogLine("TSE added", std::chrono::milliseconds(kLogWait));
  for (int ping = 0; ping < 3; ++ping) {
    EXPECT_EQ(manager.Receive(kLogWait), "WATCHDOG=1");
  }
  ASSERT_EQ(::kill(Service().Pid(), SIGTERM), 0);
  const auto untilStopping = manager.ReceiveUntil("STOPPING=1", kLogWait);
  ASSERT_FALSE(untilStopping.empty());
  EXPECT_EQ(untilStopping.back(), "STOPPING=1");
  EXPECT_EQ(Service().WaitForExit(kStartWait), 0) << Service().Stderr();
  EXPECT_FALSE(manager.Receive(std::chrono::milliseconds(0))) << "nothing after the stop began";
}

TEST_F(ServiceNotifyTest, AStartThatCannotListenEndsWithStatusTwoBeforeReadiness) {
  struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
  } blocker;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(blocker.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker.fd, 1), 0);
  ASSERT_EQ(::getsockname(blocker.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  Installation().UsePort(ntohs(address.sin_port));

  const ManagerSocket manager;
  service_ = std::make_unique<ChildProcess>(kBinaryPath);
  EXPECT_EQ(Service().WaitForExit(kStartWait), 2);
  EXPECT_FALSE(manager.Receive(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace ornika::test
