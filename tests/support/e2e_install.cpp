/*
 * Prepares the folder from which a process test runs the service: it is emptied, then given a
 * configuration and a new certificate. The settings, mount root and port live in the object, and
 * WriteSettings turns them into JSON, so a changed port means writing the file again. The folder
 * is one fixed path, so two installations alive at once would overwrite each other's files.
 */
#include "support/e2e_install.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "support/test_paths.hpp"
#include "support/tls_fixture.hpp"

namespace ornika::test {
namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so it needs a writable buffer that ends in a zero byte.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = buffer.data();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::uint16_t FindFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes bind choose a free port; getsockname then reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Saved because close may change errno before the message is built.
  const int savedErrno = errno;
  ::close(fd);
  if (!ok) throw std::runtime_error(std::string("finding a free port: ") + std::strerror(savedErrno));
  return ntohs(address.sin_port);
}

std::string RelocatedInstallFolder() { return kTestInstallDir; }

namespace {

void EmptyFolder(const std::string& folder) {
  fs::create_directories(folder);
  // Removes the content but keeps the folder itself.
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the check below also catches a failure of the last write.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

E2EInstallation::E2EInstallation(E2ESettings settings)
    : settings_(std::move(settings)),
      folder_(RelocatedInstallFolder()),
      mountRoot_("ornika-e2e-tses"),
      port_(FindFreePort()) {
  // Emptying comes first, as it would otherwise delete the files written next. WriteSettings reads
  // the settings, mount root and port, all initialised by now.
  EmptyFolder(folder_);
  WriteSettings();
  WriteSelfSignedCertificate(folder_);
}

void E2EInstallation::UsePort(std::uint16_t port) {
  port_ = port;
  WriteSettings();
}

void E2EInstallation::WriteSettings() const {
  // The port is written as text, while the keep-alive interval stays a number.
  const nlohmann::json config = {
      {"apiToken", settings_.apiToken}, {"LinuxMountRootDirectory", mountRoot_.Path()},
      {"LogLevel", settings_.logLevel}, {"IpAddress", settings_.ipAddress},
      {"Port", std::to_string(port_)},  {"TSEKeepAliveInterval", settings_.keepAliveInterval},
  };
  WriteConfig(config.dump(4));
}

void E2EInstallation::WriteConfig(const std::string& text) const { WriteFile(ConfigPath(), text); }

}  // namespace ornika::test
