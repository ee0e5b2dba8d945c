/*
 * Replaces a file's content by way of a sibling that has `.tmp` added to its name. The order
 * matters: the stream is flushed and synced, closed at the end of the inner scope, and only then
 * renamed over the target. A failed write, sync or rename removes the sibling and leaves the
 * target as it was. A failed folder sync is returned as an error although the new content is
 * already in place.
 */
#include "devices/durable_file.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "common/system_error.hpp"

namespace ornika {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<void> ReplaceFileDurably(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  const std::string shown = path.string();
  {
    // Binary: the bytes as given, on every platform.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.string().c_str(), "wb"));
    if (!file) return std::unexpected(SystemError("create", temporary.string()));
    if (std::fwrite(content.data(), 1, content.size(), file.get()) != content.size() || std::fflush(file.get()) != 0) {
      // Saved first, because closing the stream and removing the file may both overwrite errno.
      const int err = errno;
      // Closed before the removal: Windows does not remove a file that this stream still holds
      // open.
      file.reset();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return std::unexpected(SystemError("write", temporary.string(), err));
    }
    if (!FlushFileToDisk(file.get())) {
      const int err = errno;
      file.reset();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return std::unexpected(SystemError("sync", temporary.string(), err));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(NewError("rename " + temporary.string() + " " + shown + ": " + ec.message()));
  }
  // The rename itself reaches the disk only with the folder's entries.
  if (!FlushFolderToDisk(path.parent_path())) return std::unexpected(SystemError("sync", path.parent_path().string()));
  return {};
}

}  // namespace ornika
