// A POSIX file descriptor that is closed on every way out, for the Linux forms of the platform
// files (the Windows forms hold handles of their own).
#pragma once

#include <unistd.h>

namespace ornika {

class PosixDescriptor {
 public:
  explicit PosixDescriptor(int fd) : fd_(fd) {}
  ~PosixDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixDescriptor(const PosixDescriptor&) = delete;
  PosixDescriptor& operator=(const PosixDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  // Closes now, for a caller that must know whether closing succeeded (a file's last data).
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

}  // namespace ornika
