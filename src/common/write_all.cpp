/*
 * Loops over partial writes until the buffer is used up or a write fails; empty data returns 0
 * without any write.
 */
#include "common/write_all.hpp"

#include <cerrno>

#include "platform/file_system.hpp"

namespace ornika {

int WriteAll(int fd, std::string_view data, std::size_t* written) noexcept {
  std::size_t done = 0;
  int failure = 0;
  while (done < data.size()) {
    const std::ptrdiff_t n = platform::WriteToDescriptor(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, before a later call can change errno.
      failure = errno;
      break;
    }
    if (n == 0) {  // nothing taken and no error: stop rather than spin
      failure = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return failure;
}

}  // namespace ornika
