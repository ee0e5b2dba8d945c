#include "logging/backup_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "common/format.hpp"
#include "common/system_error.hpp"
#include "common/time_stamp.hpp"

namespace ornika {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCompressedSuffix = ".gz";
// "2006-01-02T15-04-05.000": the length of the time text in a backup name.
constexpr std::size_t kTimeTextLength = 23;
constexpr std::size_t kCopyChunk = 64 * 1024;

struct NameParts {
  std::string stem;       // "log"
  std::string extension;  // ".txt"
};

NameParts SplitName(const std::string& logFileName) {
  const auto dot = logFileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return {logFileName, ""};
  return {logFileName.substr(0, dot), logFileName.substr(dot)};
}

// Exactly `count` decimal digits at text[from] (no sign).
bool Digits(std::string_view text, std::size_t from, std::size_t count, int& value) {
  const char* first = text.data() + from;
  const char* last = first + count;
  unsigned parsed = 0;
  const auto [stop, ec] = std::from_chars(first, last, parsed);
  if (ec != std::errc{} || stop != last) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Whether `text` is a valid time in the form "YYYY-MM-DDTHH-MM-SS.mmm".
bool IsBackupTime(std::string_view text) {
  if (text.size() != kTimeTextLength) return false;
  static constexpr std::pair<std::size_t, char> kSeparators[] = {{4, '-'},  {7, '-'},  {10, 'T'},
                                                                 {13, '-'}, {16, '-'}, {19, '.'}};
  for (const auto& [at, c] : kSeparators) {
    if (text[at] != c) return false;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!Digits(text, 0, 4, year) || !Digits(text, 5, 2, month) || !Digits(text, 8, 2, day) ||
      !Digits(text, 11, 2, hour) || !Digits(text, 14, 2, minute) || !Digits(text, 17, 2, second) ||
      !Digits(text, 20, 3, millis)) {
    return false;
  }
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour < 24 && minute < 60 &&
         second < 60;
}

struct Backup {
  std::string name;
  std::string time;
};

std::vector<Backup> ListBackups(const CleanupSettings& settings) {
  std::vector<Backup> backups;
  std::error_code ec;
  for (fs::directory_iterator it(settings.folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    const std::string name = it->path().filename().string();
    if (auto time = BackupTimeText(settings.logFileName, name)) backups.push_back({name, *time});
  }
  // Newest first; a backup and its compressed copy share a time and stand side by side.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.time != b.time ? a.time > b.time : a.name < b.name; });
  return backups;
}

std::string WithoutCompressedSuffix(const std::string& name) {
  return name.ends_with(kCompressedSuffix) ? name.substr(0, name.size() - kCompressedSuffix.size()) : name;
}

// Copies the whole of `sourceFd` into the gzip stream `out`.
[[nodiscard]] Result<void> CopyCompressed(int sourceFd, gzFile out, const std::string& source) {
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    const ssize_t n = ::read(sourceFd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("read", source));
    if (n == 0) return {};
    if (gzwrite(out, buffer.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      int code = 0;
      return std::unexpected(NewError(fmt::format("gzip write: {}", gzerror(out, &code))));
    }
  }
}

[[nodiscard]] Result<void> CompressInto(const std::string& source, const std::string& target) {
  const int sourceFd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (sourceFd < 0) return std::unexpected(SystemError("open", source));
  struct stat status {};
  if (::fstat(sourceFd, &status) != 0) {
    Error err = SystemError("stat", source);
    ::close(sourceFd);
    return std::unexpected(std::move(err));
  }
  const mode_t mode = status.st_mode & 07777;
  const int targetFd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (targetFd < 0) {
    Error err = SystemError("open", target);
    ::close(sourceFd);
    return std::unexpected(std::move(err));
  }
  ::fchmod(targetFd, mode);  // open leaves an existing file's permissions, and the umask applies
  gzFile out = gzdopen(targetFd, "wb");
  if (out == nullptr) {
    ::close(targetFd);
    ::close(sourceFd);
    return std::unexpected(NewError("gzip: cannot start the compressed stream"));
  }
  Result<void> copied = CopyCompressed(sourceFd, out, source);
  ::close(sourceFd);
  const int closed = gzclose(out);  // also closes targetFd
  if (copied && closed != Z_OK) return std::unexpected(NewError(fmt::format("gzip close {}: {}", target, closed)));
  return copied;
}

}  // namespace

std::string BackupName(const std::string& logFileName, std::chrono::system_clock::time_point t) {
  const NameParts parts = SplitName(logFileName);
  return parts.stem + "-" + MillisecondTimeStamp(t, TimeZone::UTC, 'T', '-') + parts.extension;
}

std::optional<std::string> BackupTimeText(const std::string& logFileName, const std::string& name) {
  const NameParts parts = SplitName(logFileName);
  const std::string prefix = parts.stem + "-";
  std::string_view rest = name;
  if (!rest.starts_with(prefix)) return std::nullopt;
  rest.remove_prefix(prefix.size());
  if (rest.ends_with(kCompressedSuffix)) rest.remove_suffix(kCompressedSuffix.size());
  if (!rest.ends_with(parts.extension)) return std::nullopt;
  rest.remove_suffix(parts.extension.size());
  if (!IsBackupTime(rest)) return std::nullopt;
  return std::string(rest);
}

Result<void> CompressFile(const std::string& source, const std::string& target) {
  if (auto compressed = CompressInto(source, target); !compressed) {
    ::unlink(target.c_str());
    return compressed;
  }
  if (::unlink(source.c_str()) != 0) return std::unexpected(SystemError("remove", source));
  return {};
}

void CleanupBackups(const CleanupSettings& settings) {
  std::vector<Backup> backups = ListBackups(settings);
  const fs::path folder(settings.folder);
  if (backups.size() > static_cast<std::size_t>(std::max(settings.maxBackups, 0))) {
    std::set<std::string> kept;
    std::vector<Backup> remaining;
    for (Backup& backup : backups) {
      kept.insert(WithoutCompressedSuffix(backup.name));
      if (kept.size() > static_cast<std::size_t>(std::max(settings.maxBackups, 0))) {
        std::error_code ignored;
        fs::remove(folder / backup.name, ignored);
      } else {
        remaining.push_back(std::move(backup));
      }
    }
    backups = std::move(remaining);
  }
  if (!settings.compress) return;
  for (const Backup& backup : backups) {
    if (backup.name.ends_with(kCompressedSuffix)) continue;
    const std::string source = (folder / backup.name).string();
    (void)CompressFile(source, source + std::string(kCompressedSuffix));
  }
}

}  // namespace ornika
