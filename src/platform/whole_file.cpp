/*
 * Reads an open file to its end, and creates or replaces a file in one visible step. The new
 * content goes to a temporary file that is flushed and closed before it is moved onto the name, so
 * the name never shows half the data. Each failure returns early with its step, and the temporary
 * file's destructor cleans up until Keep is called.
 */
#include "platform/whole_file.hpp"

#include <utility>

#include "platform/file_system.hpp"

namespace ornika::platform {
namespace {

constexpr std::size_t kReadChunk = 4096;

// The temporary file, closed and removed on every way out unless it was moved into place (closed
// first: Windows removes an open file only once its last handle is closed).
class TemporaryFile {
 public:
  TemporaryFile(File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  ~TemporaryFile() {
    (void)file_.Close();
    if (!path_.empty()) (void)RemoveFile(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  [[nodiscard]] File& Content() { return file_; }
  [[nodiscard]] const std::string& Path() const { return path_; }
  // An empty path tells the destructor that there is no longer a temporary file to remove.
  void Keep() { path_.clear(); }

 private:
  File file_;
  std::string path_;
};

std::unexpected<WriteFailure> Failed(WriteStep step, int error) { return std::unexpected(WriteFailure{step, error}); }

}  // namespace

std::expected<std::string, int> ReadToEnd(File& file) {
  std::string data;
  char buffer[kReadChunk];
  for (;;) {
    const auto n = file.Read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return data;
    data.append(buffer, *n);
  }
}

std::expected<bool, WriteFailure> WriteWholeFile(const std::string& path, std::string_view data, unsigned permissions,
                                                 WhenTaken whenTaken) {
  auto created = File::CreateUnique(path + ".tmp-", permissions);
  if (!created) return Failed(WriteStep::Create, created.error());
  TemporaryFile temporary(std::move(created->first), std::move(created->second));
  File& file = temporary.Content();
  if (const int err = file.WriteAll(data)) return Failed(WriteStep::Write, err);
  if (const int err = file.Sync()) return Failed(WriteStep::Sync, err);
  // Closed by hand, because the destructor would drop an error from closing.
  if (const int err = file.Close()) return Failed(WriteStep::Close, err);
  if (whenTaken == WhenTaken::Replace) {
    if (const int err = RenameReplacing(temporary.Path(), path)) return Failed(WriteStep::Move, err);
  } else {
    const auto moved = RenameIfFree(temporary.Path(), path);
    if (!moved) return Failed(WriteStep::Move, moved.error());
    // The path is still set here, so the destructor removes the unused temporary file.
    if (!*moved) return false;
  }
  // Follows the move directly: if SyncFolder then fails, the error is reported but the new file
  // stays at its name.
  temporary.Keep();
  if (const int err = SyncFolder(FolderOfPath(path))) return Failed(WriteStep::SyncFolder, err);
  return true;
}

}  // namespace ornika::platform
