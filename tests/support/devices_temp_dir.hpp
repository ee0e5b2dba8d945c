// A temporary folder for tests of the mount-point search: created empty, removed with all its
// content when the object goes.
#pragma once

#include <string>

namespace ornika::test {

class DevicesTempDir {
 public:
  DevicesTempDir();
  ~DevicesTempDir();
  DevicesTempDir(const DevicesTempDir&) = delete;
  DevicesTempDir& operator=(const DevicesTempDir&) = delete;

  // The folder's path, without a trailing "/".
  [[nodiscard]] const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  [[nodiscard]] std::string At(const std::string& relative) const;

  // Creates the folder `relative` (and its parents); returns its path.
  std::string MakeFolder(const std::string& relative) const;
  // Writes `content` to the file `relative` (creating its parents); returns its path.
  std::string WriteFile(const std::string& relative, const std::string& content = "") const;
  // Creates the symbolic link `relative` pointing at `target` (taken as written).
  void Symlink(const std::string& target, const std::string& relative) const;
  // Removes `relative` with all its content.
  void Remove(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace ornika::test
