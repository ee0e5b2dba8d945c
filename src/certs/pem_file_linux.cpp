// Linux form of the PEM files: POSIX descriptors, a temporary file made with mkstemp beside the
// target, its permission bits set before any byte is written, and rename (renameat2 with
// RENAME_NOREPLACE where nothing may be replaced).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "certs/pem_file.hpp"
#include "common/system_error.hpp"
#include "common/write_all.hpp"
#include "platform/posix_descriptor.hpp"

namespace ornika {
namespace {

using Descriptor = PosixDescriptor;

// Removes the temporary file unless it was moved into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  ~TemporaryName() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }
  // Clearing the path is what tells the destructor that there is nothing left to remove.
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

// The folder whose entry changes when `path` is moved into place: "a.pem" gives ".", "/a.pem"
// gives "/", and "/etc/a.pem" gives "/etc".
std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Result<void> MoveIntoPlace(const std::string& from, const std::string& to, Overwrite overwrite) {
  if (overwrite == Overwrite::Replace) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError("rename", to));
    return {};
  }
  // The check for an existing target and the rename are one step in the kernel, so a file that
  // appears at the last moment is not overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return std::unexpected(SystemError("create", to));
  // A file system without RENAME_NOREPLACE: a hard link fails on an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(SystemError("create", to));
  ::unlink(from.c_str());
  return {};
}

}  // namespace

// An empty file gives an empty string, distinct from the nullopt of a missing one.
Result<std::optional<std::string>> ReadFileIfPresent(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return std::unexpected(SystemError("open", path));
  }
  std::string data;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal came before any byte was read, so reading again loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("read", path));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(data)};
}

Result<void> WriteFileAtomically(const std::string& path, const std::string& data, FileAccess access,
                                 Overwrite overwrite) {
  // Beside the target, because rename cannot cross file systems; mkstemp writes the name it chose
  // over the X's in this very buffer.
  std::string pattern = path + ".tmp-XXXXXX";
  Descriptor file(::mkstemp(pattern.data()));
  if (file.get() < 0) return std::unexpected(SystemError("create", path));
  TemporaryName temporary(pattern);
  const mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0644;
  // fchmod is not subject to the umask, so a public file gets exactly 0644.
  if (::fchmod(file.get(), mode) != 0) return std::unexpected(SystemError("chmod", path));
  if (const int err = WriteAll(file.get(), data); err != 0) return std::unexpected(SystemError("write", path, err));
  // The bytes must be on the disk before the rename, or a crash could leave the final name
  // pointing at incomplete content.
  if (::fsync(file.get()) != 0) return std::unexpected(SystemError("sync", path));
  if (file.Close() != 0) return std::unexpected(SystemError("close", path));
  if (auto moved = MoveIntoPlace(temporary.Path(), path, overwrite); !moved) return moved;
  // The temporary name is gone by now, and the destructor must not unlink it.
  temporary.Release();
  const std::string folder = FolderOf(path);
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Syncing the folder makes the rename itself last through a crash. An error from here on comes
  // when the new file is already in place.
  if (directory.get() < 0 || ::fsync(directory.get()) != 0) return std::unexpected(SystemError("sync", folder));
  return {};
}

}  // namespace ornika
