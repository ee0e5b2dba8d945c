/*
 * Flushes files and folders with fsync, which covers only data already handed to the kernel, so
 * the stdio buffer must be emptied first.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "devices/durable_file.hpp"

namespace ornika {

bool FlushFileToDisk(std::FILE* file) { return ::fsync(::fileno(file)) == 0; }

bool FlushFolderToDisk(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path.
  const std::string name = folder.empty() ? std::string(".") : folder.string();
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace ornika
