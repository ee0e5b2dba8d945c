#include "tse_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file_descriptor.hpp"

namespace ornika::sim {

// Every library call builds these paths and reads the control file, so they are made with plain
// string and file operations rather than through path objects and streams.
std::string FileInFolder(const std::string& folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool IsPluggedIn(const std::string& folder) { return IsRegularFile(FileInFolder(folder, kInfoFileName)); }

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Non-blocking, so that a FIFO in the file's place is refused below rather than waited on.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.IsOpen()) return std::nullopt;
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::string content;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(file.Get(), chunk, sizeof chunk);
    if (n == 0) return content;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace ornika::sim
