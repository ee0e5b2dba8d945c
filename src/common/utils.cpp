#include "common/utils.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace ornika {

std::pair<int, bool> IndexOf(const std::vector<std::string>& slice, const std::string& val) {
  const auto found = std::find(slice.begin(), slice.end(), val);
  if (found == slice.end()) return {-1, false};
  return {static_cast<int>(found - slice.begin()), true};
}

bool ContainsString(const std::vector<std::string>& strings, const std::string& str) {
  return IndexOf(strings, str).second;
}

bool FileExists(const std::string& path) {
  // stat follows a symbolic link, so a link whose target is gone counts as absent.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace ornika
