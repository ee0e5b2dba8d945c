/*
 * Finds the rotated copies of one log file in a folder, deletes the surplus and gzips the rest.
 * CleanupBackups drives it: ListBackups keeps the folder entries that BackupTimeText accepts and
 * sorts them, then the surplus goes and CompressFile handles what is left. BackupName and
 * BackupTimeText are two sides of one format, so a change to one needs the same change in the
 * other, or the cleanup no longer recognises its own backups. There is no state between calls;
 * each cleanup works from a new folder listing.
 */
#include "logging/backup_files.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <vector>

#include "common/format.hpp"
#include "common/system_error.hpp"
#include "common/time_stamp.hpp"
#include "platform/file_system.hpp"

namespace ornika {
namespace {

constexpr std::string_view kCompressedSuffix = ".gz";
// "2006-01-02T15-04-05.000": the length of the time text in a backup name.
constexpr std::size_t kTimeTextLength = 23;
// Sizes both the read buffer in CompressInto and the output buffer in GzipWriter, so memory use
// does not grow with the log file.
constexpr std::size_t kCopyChunk = 64 * 1024;

struct NameParts {
  std::string stem;       // "log"
  std::string extension;  // ".txt"
};

// Splits at the last dot, which stays with the extension: "a.b.txt" gives "a.b" and ".txt". A name
// without a dot, or whose only dot comes first (".log"), is all stem.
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
  // from_chars stops early at a non-digit, so "1-" parses as 1 but ends before `last` and is
  // refused. The caller must make sure that `count` characters exist; IsBackupTime does so by
  // checking the length first.
  if (ec != std::errc{} || stop != last) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, since it indexes the table directly.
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
  // The order matters: the month's range is tested before DaysInMonth uses it as an index.
  // "2023-02-29" fails here, while "2024-02-29" passes.
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour < 24 && minute < 60 &&
         second < 60;
}

struct Backup {
  std::string name;
  std::string time;
};

std::vector<Backup> ListBackups(const CleanupSettings& settings) {
  std::vector<Backup> backups;
  const auto names = platform::ListFolder(settings.folder);
  // A folder that cannot be listed counts as one without backups, so the cleanup then does
  // nothing.
  if (!names) return backups;
  for (const std::string& name : *names) {
    auto time = BackupTimeText(settings.logFileName, name);
    if (!time) continue;
    const auto status = platform::StatusOf(platform::JoinPath(settings.folder, name));
    // Only a known directory is skipped; an entry whose status cannot be read stays in the list
    // and counts as a backup.
    if (status && status->isDirectory) continue;
    backups.push_back({name, std::move(*time)});
  }
  // Newest first; a backup and its compressed copy share a time and stand side by side.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.time != b.time ? a.time > b.time : a.name < b.name; });
  return backups;
}

// Gives a backup and its compressed copy the same key, by which CleanupBackups counts them once.
std::string WithoutCompressedSuffix(const std::string& name) {
  return name.ends_with(kCompressedSuffix) ? name.substr(0, name.size() - kCompressedSuffix.size()) : name;
}

// The gzip stream (RFC 1952) of a file, written as it is made: zlib's deflate with the gzip
// wrapper, default compression. Ends the stream on every way out.
class GzipWriter {
 public:
  explicit GzipWriter(platform::File& target) : target_(target) {
    // 15 window bits, plus 16 for the gzip header and trailer.
    started_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~GzipWriter() {
    // deflateEnd may only follow a successful deflateInit2, hence the flag.
    if (started_) deflateEnd(&stream_);
  }
  // A copy would end the same zlib state twice.
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  [[nodiscard]] bool Started() const { return started_; }
  // Compresses `size` bytes; `finish` ends the stream after them.
  [[nodiscard]] Result<void> Write(const char* data, std::size_t size, bool finish, const std::string& name) {
    // zlib declares its input pointer non-const, but deflate only reads through it.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream_.avail_in = static_cast<uInt>(size);
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    // A completely filled output buffer means that deflate may hold more, so it is called again
    // until it leaves room. When finishing, that is not enough: the loop goes on until
    // Z_STREAM_END, after which the gzip trailer is out. A repeated call with nothing left to do
    // returns Z_BUF_ERROR, which is harmless and so not treated as a failure.
    do {
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
      stream_.avail_out = static_cast<uInt>(out_.size());
      result = deflate(&stream_, flush);
      if (result == Z_STREAM_ERROR) return std::unexpected(NewError("gzip: the compressed stream failed"));
      const std::size_t produced = out_.size() - stream_.avail_out;
      if (const int err = target_.WriteAll(std::string_view(out_.data(), produced)))
        return std::unexpected(SystemError("write", name, err));
    } while (stream_.avail_out == 0 || (finish && result != Z_STREAM_END));
    return {};
  }

 private:
  platform::File& target_;
  // Must be zeroed before deflateInit2, which reads the allocator fields; null ones select zlib's
  // own allocator.
  z_stream stream_{};
  bool started_ = false;
  std::vector<char> out_ = std::vector<char>(kCopyChunk);
};

[[nodiscard]] Result<void> CompressInto(const std::string& source, const std::string& target) {
  auto in = platform::File::Open(source, platform::OpenMode::Read);
  if (!in) return std::unexpected(SystemError("open", source, in.error()));
  const auto status = in->Status();
  if (!status) return std::unexpected(SystemError("stat", source, status.error()));
  auto out = platform::File::Open(target, platform::OpenMode::Truncate, status->permissions);
  if (!out) return std::unexpected(SystemError("open", target, out.error()));
  // An existing file keeps its permissions at the open, and the umask applies to a new one.
  (void)out->SetPermissions(status->permissions);
  // Declared after `out`, which it refers to, so that it is destroyed first.
  GzipWriter gzip(*out);
  if (!gzip.Started()) return std::unexpected(NewError("gzip: cannot start the compressed stream"));
  std::vector<char> buffer(kCopyChunk);
  // The read that returns 0 bytes also finishes the stream, so an empty source still yields a
  // complete gzip file.
  for (;;) {
    const auto n = in->Read(buffer.data(), buffer.size());
    if (!n) return std::unexpected(SystemError("read", source, n.error()));
    if (auto written = gzip.Write(buffer.data(), *n, *n == 0, target); !written) return written;
    if (*n == 0) break;
  }
  // Closed explicitly because a write error may surface only at the close, and CompressFile
  // deletes the source once this function succeeds.
  if (const int err = out->Close()) return std::unexpected(SystemError("close", target, err));
  return {};
}

}  // namespace

std::string BackupName(const std::string& logFileName, std::chrono::system_clock::time_point t) {
  const NameParts parts = SplitName(logFileName);
  // The 'T' and '-' must match the separators that IsBackupTime expects. UTC keeps the names in
  // order when local clocks are set back.
  return parts.stem + "-" + MillisecondTimeStamp(t, TimeZone::UTC, 'T', '-') + parts.extension;
}

std::optional<std::string> BackupTimeText(const std::string& logFileName, const std::string& name) {
  const NameParts parts = SplitName(logFileName);
  const std::string prefix = parts.stem + "-";
  std::string_view rest = name;
  if (!rest.starts_with(prefix)) return std::nullopt;
  rest.remove_prefix(prefix.size());
  // Strips from the outside in: "log-2021-03-18T09-15-02.317.txt.gz" loses "log-", then ".gz",
  // then ".txt", which leaves the 23 characters of the time.
  if (rest.ends_with(kCompressedSuffix)) rest.remove_suffix(kCompressedSuffix.size());
  if (!rest.ends_with(parts.extension)) return std::nullopt;
  rest.remove_suffix(parts.extension.size());
  if (!IsBackupTime(rest)) return std::nullopt;
  return std::string(rest);
}

Result<void> CompressFile(const std::string& source, const std::string& target) {
  if (auto compressed = CompressInto(source, target); !compressed) {
    (void)platform::RemoveFile(target);
    return compressed;
  }
  // If this fails, both files remain and the error is returned although `target` is complete. A
  // later cleanup counts the two as one backup and compresses the source again over the old copy.
  if (const int err = platform::RemoveFile(source)) return std::unexpected(SystemError("remove", source, err));
  return {};
}

void CleanupBackups(const CleanupSettings& settings) {
  std::vector<Backup> backups = ListBackups(settings);
  // A negative limit counts as 0; cast directly to size_t it would become huge and keep
  // everything. The number of files is at least the number of distinct backups, so at or below the
  // limit nothing can be surplus.
  if (backups.size() > static_cast<std::size_t>(std::max(settings.maxBackups, 0))) {
    std::set<std::string> kept;
    std::vector<Backup> remaining;
    for (Backup& backup : backups) {
      kept.insert(WithoutCompressedSuffix(backup.name));
      // The set never shrinks, so once it exceeds the limit every older backup goes too. With a
      // limit of 1 and the files A.txt, A.txt.gz and B.txt, its size runs 1, 1, 2, and only B.txt
      // is deleted.
      if (kept.size() > static_cast<std::size_t>(std::max(settings.maxBackups, 0))) {
        (void)platform::RemoveFile(platform::JoinPath(settings.folder, backup.name));
      } else {
        remaining.push_back(std::move(backup));
      }
    }
    backups = std::move(remaining);
  }
  if (!settings.compress) return;
  for (const Backup& backup : backups) {
    if (backup.name.ends_with(kCompressedSuffix)) continue;
    const std::string source = platform::JoinPath(settings.folder, backup.name);
    (void)CompressFile(source, source + std::string(kCompressedSuffix));
  }
}

}  // namespace ornika
