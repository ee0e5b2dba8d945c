// The end of the start-up: a server that cannot load its certificate or cannot listen ends the
// process after the banner, with a panic line and exit status 2.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "e2e/service_fixture.hpp"
#include "support/test_paths.hpp"

namespace ornika::test {
namespace {

class StartupFailureTest : public ServiceTest {
 protected:
  // Starts the binary and expects it to end with status 2 after the banner's last line and a
  // panic line; returns the panic line.
  std::string ExpectPanicAfterBanner() {
    service_ = std::make_unique<ChildProcess>(kBinaryPath);
    EXPECT_EQ(service_->WaitForExit(kStartWait), 2);
    EXPECT_TRUE(service_->WaitForOutputEnd(kLogWait));
    const auto url = service_->WaitForLine("\thttps://127.0.0.1:" + std::to_string(Installation().Port()),
                                           std::chrono::milliseconds(0));
    const auto panic = service_->WaitForLine("\tPANIC\t", std::chrono::milliseconds(0));
    EXPECT_TRUE(url.has_value());
    EXPECT_TRUE(panic.has_value());
    if (!url || !panic) return {};
    EXPECT_LT(*url, *panic);
    const std::string line = service_->Lines()[*panic];
    // The failure's text also goes to standard error.
    const std::string message = line.substr(line.rfind('\t') + 1);
    EXPECT_NE(service_->Stderr().find(message), std::string::npos) << service_->Stderr();
    return line;
  }
};

TEST_F(StartupFailureTest, MissingCertificateEndsTheProcessAfterTheBanner) {
  std::filesystem::remove(Installation().CertificatePath());
  const std::string panic = ExpectPanicAfterBanner();
  EXPECT_NE(panic.find("server.crt"), std::string::npos) << panic;
}

TEST_F(StartupFailureTest, PortInUseEndsTheProcessAfterTheBanner) {
  struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
  } blocker;
  ASSERT_GE(blocker.fd, 0);
  // The test holds a port of the system's choosing and gives the service that one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(blocker.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(blocker.fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(blocker.fd, 1), 0);
  Installation().UsePort(ntohs(address.sin_port));
  ExpectPanicAfterBanner();
}

}  // namespace
}  // namespace ornika::test
