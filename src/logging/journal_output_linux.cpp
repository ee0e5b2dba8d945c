// The journal's native protocol over its datagram socket: one datagram per entry; an entry too
// large for a datagram goes in a sealed memory file whose descriptor is passed instead.
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "common/system_error.hpp"
#include "common/write_all.hpp"
#include "logging/journal_output.hpp"
#include "platform/posix_descriptor.hpp"

namespace ornika {
namespace {

using Descriptor = PosixDescriptor;

// What the journal allows a datagram socket to queue; larger entries travel in a memory file.
constexpr int kSendBufferBytes = 8 * 1024 * 1024;

}  // namespace

bool IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  const auto stream = ParseJournalStream(journalStream);
  struct stat status {};
  if (!stream || ::fstat(fd, &status) != 0) return false;
  return static_cast<std::uint64_t>(status.st_dev) == stream->first &&
         static_cast<std::uint64_t>(status.st_ino) == stream->second;
}

namespace {

class JournalLogOutput final : public LogOutput {
 public:
  JournalLogOutput(int fallbackFd, const std::string& socketPath)
      : socket_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), fallback_(fallbackFd) {
    address_.sun_family = AF_UNIX;
    std::strncpy(address_.sun_path, socketPath.c_str(), sizeof address_.sun_path - 1);
    if (socket_.get() >= 0) {
      // The default buffer holds some 200 KB: a larger entry would need a memory file every time.
      ::setsockopt(socket_.get(), SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    }
    identifier_ = program_invocation_short_name;
  }

  Result<void> Write(std::string_view line) override { return fallback_.Write(line); }

  Result<void> WriteRecord(const LogRecord& record) override {
    if (Send(EncodeJournalRecord(record, identifier_))) return {};
    // The journal's socket is away (journald restarting): the stream still takes plain lines.
    return fallback_.Write(record.line);
  }

 private:
  [[nodiscard]] bool Send(const std::string& entry) const {
    if (socket_.get() < 0) return false;
    for (;;) {
      const ssize_t n = ::sendto(socket_.get(), entry.data(), entry.size(), MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
      if (n >= 0) return true;
      if (errno == EINTR) continue;
      if (errno == EMSGSIZE || errno == ENOBUFS) return SendAsMemoryFile(entry);
      return false;
    }
  }

  [[nodiscard]] bool SendAsMemoryFile(const std::string& entry) const {
    const Descriptor file(::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0 || WriteAll(file.get(), entry) != 0) return false;
    // The journal reads only a memory file that can no longer change.
    if (::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return false;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_un*>(&address_);
    message.msg_namelen = sizeof address_;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = file.get();
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    for (;;) {
      if (::sendmsg(socket_.get(), &message, MSG_NOSIGNAL) >= 0) return true;
      if (errno != EINTR) return false;
    }
  }

  Descriptor socket_;
  sockaddr_un address_{};
  FdLogOutput fallback_;
  std::string identifier_;
};

}  // namespace

std::shared_ptr<LogOutput> NewConsoleOutput(int fd, const char* journalStream, const std::string& socketPath) {
  if (IsJournalStream(fd, journalStream)) return std::make_shared<JournalLogOutput>(fd, socketPath);
  return std::make_shared<FdLogOutput>(fd);
}

}  // namespace ornika
