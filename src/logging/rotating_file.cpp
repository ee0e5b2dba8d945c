#include "logging/rotating_file.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/format.hpp"
#include "common/system_error.hpp"
#include "common/write_all.hpp"
#include "logging/backup_files.hpp"

namespace ornika {
namespace {

constexpr unsigned kNewFileMode = 0644;
constexpr unsigned kFolderMode = 0744;

CleanupSettings CleanupFor(const RotatingFileSettings& s) {
  return CleanupSettings{platform::FolderOfPath(s.path), platform::NameOfPath(s.path), s.maxBackups, s.compress};
}

RotatingFileSettings WithDefaultClock(RotatingFileSettings s) {
  if (!s.clock) s.clock = [] { return std::chrono::system_clock::now(); };
  return s;
}

// Creates `folder` and its missing parents with `mode`.
[[nodiscard]] Result<void> MakeFolders(const std::string& folder, unsigned mode) {
  if (folder.empty()) return {};
  if (const auto status = platform::StatusOf(folder)) {
    if (status->isDirectory) return {};
    return std::unexpected(NewError(fmt::format("mkdir {}: not a directory", folder)));
  }
  if (const std::string parent = platform::FolderOfPath(folder); parent != folder && parent != ".") {
    if (auto made = MakeFolders(parent, mode); !made) return made;
  }
  if (const int err = platform::MakeFolder(folder, mode); err != 0 && err != EEXIST)
    return std::unexpected(SystemError("mkdir", folder, err));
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
  if (!file_.IsOpen()) {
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
  const int err = file_.WriteAll(line, &written);
  size_ += written;
  if (err) {
    // A full disk may take part of the line: take the part back, so that the file never holds a
    // torn line with the next one glued to it.
    if (written != 0) {
      cutShort_ = file_.TruncateTo(before) != 0;
      if (!cutShort_) size_ = before;
    }
    return std::unexpected(SystemError("write", settings_.path, err));
  }
  cutShort_ = false;
  return {};
}

void RotatingFileWriter::Sync() {
  std::lock_guard lock(mutex_);
  if (file_.IsOpen()) (void)file_.Sync();
}

Result<void> RotatingFileWriter::OpenExistingOrNew(std::uint64_t writeLength) {
  cleaner_.Request();
  // A status that cannot be read counts as no file; making a new one then tells what is wrong.
  const auto status = platform::StatusOf(settings_.path);
  if (!status) return OpenNew();
  const std::uint64_t existing = status->size;
  // A restart with a nearly full file rotates before its first line.
  if (existing + writeLength >= settings_.maxSizeBytes) return Rotate();
  auto file = platform::File::Open(settings_.path, platform::OpenMode::Append, kNewFileMode);
  if (!file) return OpenNew();
  file_ = std::move(*file);
  size_ = existing;
  return {};
}

Result<void> RotatingFileWriter::OpenNew() {
  const std::string folder = platform::FolderOfPath(settings_.path);
  if (const auto made = MakeFolders(folder, kFolderMode); !made) {
    return std::unexpected(NewError(fmt::format("can't make directories for new logfile: {}", made.error())));
  }
  unsigned mode = kNewFileMode;
  if (const auto status = platform::StatusOf(settings_.path)) {
    mode = status->permissions;
    const std::string backup =
        platform::JoinPath(folder, BackupName(platform::NameOfPath(settings_.path), settings_.clock()));
    if (const int err = platform::RenameReplacing(settings_.path, backup)) {
      return std::unexpected(
          NewError(fmt::format("can't rename log file: rename {} {}: {}", settings_.path, backup, ErrnoText(err))));
    }
  }
  auto file = platform::File::Open(settings_.path, platform::OpenMode::Truncate, mode);
  if (!file) {
    return std::unexpected(
        NewError(fmt::format("can't open new logfile: open {}: {}", settings_.path, ErrnoText(file.error()))));
  }
  file_ = std::move(*file);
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

void RotatingFileWriter::CloseFile() { (void)file_.Close(); }

}  // namespace ornika
