// The Linux form of the mount-point search: the immediate sub-folders of the mount root.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/system_error.hpp"
#include "detect/tse_detect.hpp"

namespace ornika {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

Error ListingError(const std::string& what, const std::string& root, int err) { return SystemError(what, root, err); }

bool IsFolder(const std::string& path) {
  struct stat status {};
  // stat, not lstat: a link to a folder counts as the folder.
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

// Each candidate is the root and a folder name joined by one "/", in byte order of the names.
// A root that cannot be listed is an error.
Result<std::vector<std::string>> mountpointToTSEPaths(const std::string& mountpoint) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(mountpoint.c_str()));
  if (!dir) return std::unexpected(ListingError("cannot open mount root", mountpoint, errno));
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(ListingError("cannot list mount root", mountpoint, errno));
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned values
  std::vector<std::string> candidates;
  for (const auto& name : names) {
    std::string path = joinMountRoot(mountpoint, name);
    if (IsFolder(path)) candidates.push_back(std::move(path));
  }
  return candidates;
}

}  // namespace ornika
