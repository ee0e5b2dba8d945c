#include "logging/rotating_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "common/format.hpp"
#include "common/system_error.hpp"
#include "common/write_all.hpp"
#include "logging/backup_files.hpp"

namespace ornika {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kFolderMode = 0744;

CleanupSettings CleanupFor(const RotatingFileSettings& s) {
  const fs::path path(s.path);
  return CleanupSettings{path.parent_path().string(), path.filename().string(), s.maxBackups, s.compress};
}

RotatingFileSettings WithDefaultClock(RotatingFileSettings s) {
  if (!s.clock) s.clock = [] { return std::chrono::system_clock::now(); };
  return s;
}

// Creates `folder` and its missing parents with `mode`.
[[nodiscard]] Result<void> MakeFolders(const fs::path& folder, mode_t mode) {
  if (folder.empty()) return {};
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {};
    return std::unexpected(NewError(fmt::format("mkdir {}: not a directory", folder.string())));
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto made = MakeFolders(folder.parent_path(), mode); !made) return made;
  }
  if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
    return std::unexpected(SystemError("mkdir", folder.string()));
  return {};
}

}  // namespace

RotatingFileWriter::RotatingFileWriter(RotatingFileSettings settings)
    : settings_(WithDefaultClock(std::move(settings))), cleaner_(CleanupFor(settings_)) {}

RotatingFileWriter::~RotatingFileWriter() { CloseFile(); }

Result<void> RotatingFileWriter::Write(std::string_view line) {
  std::lock_guard lock(mutex_);
  const std::uint64_t length = line.size();
  if (length > settings_.maxSizeBytes) {
    return std::unexpected(
        NewError(fmt::format("write length {} exceeds maximum file size {}", length, settings_.maxSizeBytes)));
  }
  if (fd_ < 0) {
    if (auto opened = OpenExistingOrNew(length); !opened) return opened;
  }
  if (size_ + length > settings_.maxSizeBytes) {
    if (auto rotated = Rotate(); !rotated) return rotated;
  }
  std::string mended;
  if (cutShort_) {
    // A line cut short before could not be taken back: end it, so that this one starts whole.
    mended.reserve(line.size() + 1);
    mended += '\n';
    mended += line;
    line = mended;
  }
  const std::uint64_t before = size_;
  std::size_t written = 0;
  const int err = WriteAll(fd_, line, &written);
  size_ += written;
  if (err) {
    // A full disk may take part of the line: take the part back, so that the file never holds a
    // torn line with the next one glued to it.
    if (written != 0) {
      const auto end = static_cast<off_t>(before);
      cutShort_ = ::ftruncate(fd_, end) != 0 || ::lseek(fd_, end, SEEK_SET) != end;
      if (!cutShort_) size_ = before;
    }
    return std::unexpected(SystemError("write", settings_.path, err));
  }
  cutShort_ = false;
  return {};
}

void RotatingFileWriter::Sync() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::fsync(fd_);
}

Result<void> RotatingFileWriter::OpenExistingOrNew(std::uint64_t writeLength) {
  cleaner_.Request();
  struct stat status {};
  // A status that cannot be read counts as no file; making a new one then tells what is wrong.
  if (::stat(settings_.path.c_str(), &status) != 0) return OpenNew();
  const auto existing = static_cast<std::uint64_t>(status.st_size);
  // A restart with a nearly full file rotates before its first line.
  if (existing + writeLength >= settings_.maxSizeBytes) return Rotate();
  const int fd = ::open(settings_.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC, kNewFileMode);
  if (fd < 0) return OpenNew();
  fd_ = fd;
  size_ = existing;
  return {};
}

Result<void> RotatingFileWriter::OpenNew() {
  const fs::path path(settings_.path);
  if (const auto made = MakeFolders(path.parent_path(), kFolderMode); !made) {
    return std::unexpected(NewError(fmt::format("can't make directories for new logfile: {}", made.error())));
  }
  mode_t mode = kNewFileMode;
  struct stat status {};
  if (::stat(settings_.path.c_str(), &status) == 0) {
    mode = status.st_mode & 07777;
    const std::string backup = (path.parent_path() / BackupName(path.filename().string(), settings_.clock())).string();
    if (::rename(settings_.path.c_str(), backup.c_str()) != 0) {
      return std::unexpected(
          NewError(fmt::format("can't rename log file: rename {} {}: {}", settings_.path, backup, ErrnoText(errno))));
    }
  }
  const int fd = ::open(settings_.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    return std::unexpected(
        NewError(fmt::format("can't open new logfile: open {}: {}", settings_.path, ErrnoText(errno))));
  }
  fd_ = fd;
  size_ = 0;
  cutShort_ = false;
  return {};
}

Result<void> RotatingFileWriter::Rotate() {
  CloseFile();
  if (auto opened = OpenNew(); !opened) return opened;
  cleaner_.Request();
  return {};
}

void RotatingFileWriter::CloseFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace ornika
