// The service manager's notification protocol: one datagram per message on a Unix socket.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "app/service_notifier.hpp"

namespace ornika {
namespace {

class SocketNotifier final : public ServiceNotifier {
 public:
  SocketNotifier(int fd, const sockaddr_un& address, socklen_t length) : fd_(fd), address_(address), length_(length) {}
  ~SocketNotifier() override { ::close(fd_); }
  SocketNotifier(const SocketNotifier&) = delete;
  SocketNotifier& operator=(const SocketNotifier&) = delete;

  void Notify(std::string_view state) override {
    while (::sendto(fd_, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address_),
                    length_) < 0 &&
           errno == EINTR) {
    }
  }

 private:
  int fd_;
  sockaddr_un address_;
  socklen_t length_;
};

}  // namespace

long CurrentProcessId() { return static_cast<long>(::getpid()); }

std::shared_ptr<ServiceNotifier> NewServiceManagerNotifier(const char* notifySocket) {
  if (notifySocket == nullptr) return nullptr;
  const std::string path(notifySocket);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() < 2 || path.size() >= sizeof address.sun_path || (path[0] != '/' && path[0] != '@')) return nullptr;
  std::memcpy(address.sun_path, path.data(), path.size());
  // An abstract socket's name begins with a zero byte in place of the "@", and has no end mark.
  if (path[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '/' ? 1 : 0));
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  return std::make_shared<SocketNotifier>(fd, address, length);
}

}  // namespace ornika
