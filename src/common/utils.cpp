#include "common/utils.hpp"

#include <algorithm>

#include "platform/file_system.hpp"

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
  // The status follows a symbolic link, so a link whose target is gone counts as absent.
  return platform::StatusOf(path).has_value();
}

}  // namespace ornika
