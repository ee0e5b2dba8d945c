/*
 * Splits and joins paths purely as text, without asking the file system, using the separators that
 * the platform's own file-system code defines.
 */
#include "platform/file_system.hpp"

namespace ornika::platform {
namespace {

std::size_t LastSeparator(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i - 1;
  }
  return std::string::npos;
}

}  // namespace

// "a/b/c" gives "a/b". The separator is kept only at the start or after a colon, since a root
// without it would mean something else.
std::string FolderOfPath(const std::string& path) {
  const std::size_t at = LastSeparator(path);
  if (at == std::string::npos) return ".";
  // "/x" is in "/", "C:\x" in "C:\".
  if (at == 0 || path[at - 1] == ':') return path.substr(0, at + 1);
  return path.substr(0, at);
}

std::string NameOfPath(const std::string& path) {
  const std::size_t at = LastSeparator(path);
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (IsPathSeparator(folder.back())) return folder + name;
  return folder + PathSeparator() + name;
}

}  // namespace ornika::platform
