/*
 * Builds small file trees for tests inside a new temporary folder that goes away with the object.
 * Relative names are joined to the folder's path by At, which only concatenates text and does not
 * look at the disk.
 */
#include "devices_temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "support/startup_temp_dir.hpp"

namespace ornika::test {

namespace fs = std::filesystem;

DevicesTempDir::DevicesTempDir() { path_ = NewTemporaryFolder("ornika-devices-").string(); }

DevicesTempDir::~DevicesTempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string DevicesTempDir::At(const std::string& relative) const { return path_ + "/" + relative; }

std::string DevicesTempDir::MakeFolder(const std::string& relative) const {
  fs::create_directories(At(relative));
  return At(relative);
}

std::string DevicesTempDir::WriteFile(const std::string& relative, const std::string& content) const {
  const fs::path path = At(relative);
  fs::create_directories(path.parent_path());
  // Written under another name and renamed, so that a reader never sees a half-written file.
  const fs::path partial = path.string() + ".partial";
  {
    // The inner block closes the stream, and so flushes it, before the rename.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  // Replaces a file already at this path; both names lie in the same folder.
  fs::rename(partial, path);
  return path.string();
}

void DevicesTempDir::Symlink(const std::string& target, const std::string& relative) const {
  fs::create_symlink(target, At(relative));
}

// A missing entry is no error, and a symbolic link is removed without its target.
void DevicesTempDir::Remove(const std::string& relative) const { fs::remove_all(At(relative)); }

}  // namespace ornika::test
