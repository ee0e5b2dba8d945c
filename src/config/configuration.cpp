#include "config/configuration.hpp"

#include <fcntl.h>
#include <stdio.h>  // NOLINT(modernize-deprecated-headers): renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "common/format.hpp"
#include "common/system_error.hpp"
#include "common/utils.hpp"
#include "common/write_all.hpp"
#include "config/api_token.hpp"
#include "config/constants.hpp"
#include "config/json_text.hpp"
#include "logging/logger.hpp"

namespace ornika {
namespace {

constexpr const char* kDefaultIPAddress = "0.0.0.0";
constexpr const char* kDefaultPort = "4433";
constexpr const char* kDefaultLogLevel = "info";
constexpr const char* kDefaultLinuxMountRootDirectory = "/media/dalvex_tse";
// The file holds the API token, every client's password: owner read and write only.
constexpr mode_t kConfigFileMode = 0600;
constexpr std::size_t kReadChunk = 4096;
// The file holds a handful of short settings; anything much larger is not a configuration.
constexpr std::uint64_t kMaxConfigFileBytes = 64 * 1024;
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, reporting a failure (a close can report a delayed write error).
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Only a regular file of at most kMaxConfigFileBytes is read. Anything else at that name (a FIFO,
// a device, a link to /dev/zero) could block the start-up forever or fill the memory; the open
// does not wait for a FIFO's writer, and the kind is told by the opened descriptor, so that a link
// swapped meanwhile cannot slip past.
[[nodiscard]] Result<void> CheckReadableKind(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(SystemError("stat", path));
  // A folder keeps the read's own error, as it always had.
  if (S_ISDIR(status.st_mode)) return std::unexpected(SystemError("read", path, EISDIR));
  if (!S_ISREG(status.st_mode)) {
    return std::unexpected(NewError(fmt::format("read {}: not a regular file", path)));
  }
  if (static_cast<std::uint64_t>(status.st_size) > kMaxConfigFileBytes) {
    return std::unexpected(NewError(
        fmt::format("read {}: file too large ({} bytes, at most {})", path, status.st_size, kMaxConfigFileBytes)));
  }
  return {};
}

[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return std::unexpected(SystemError("open", path));
  if (auto kind = CheckReadableKind(file.get(), path); !kind) return std::unexpected(kind.error());
  std::string data;
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SystemError("read", path));
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same bound.
    if (data.size() > kMaxConfigFileBytes) {
      return std::unexpected(
          NewError(fmt::format("read {}: file too large (more than {} bytes)", path, kMaxConfigFileBytes)));
    }
  }
}

[[nodiscard]] Result<void> WriteFile(int fd, std::string_view data, const std::string& path) {
  if (const int err = WriteAll(fd, data)) return std::unexpected(SystemError("write", path, err));
  return {};
}

// Removes the temporary file on every way out unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes a new file at `path` unless a file is there already; true when written. The text goes to
// a temporary file in the same folder first, is flushed to the disk, and is then moved into place
// only if the name is still free; then the folder's entry is flushed too. So a full disk or a
// power cut leaves either no file or the whole file, never an empty or cut one, and a file that
// appeared meanwhile is never replaced. Failures name `path`.
[[nodiscard]] Result<bool> WriteNewFile(const std::string& path, const std::string& data, mode_t mode) {
  std::string pattern = path + ".tmp-XXXXXX";
  FileDescriptor file(::mkstemp(pattern.data()));
  if (file.get() < 0) return std::unexpected(SystemError("open", path));
  TemporaryFile temporary(pattern);
  if (::fchmod(file.get(), mode) != 0) return std::unexpected(SystemError("chmod", path));
  if (auto written = WriteFile(file.get(), data, path); !written) return std::unexpected(written.error());
  if (::fsync(file.get()) != 0) return std::unexpected(SystemError("sync", path));
  if (file.Close() != 0) return std::unexpected(SystemError("close", path));
  // Never over an existing file: renameat2 with RENAME_NOREPLACE where the file system has it,
  // else a hard link (which fails on an existing name too).
  if (::renameat2(AT_FDCWD, temporary.Path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    temporary.Keep();
  } else if (errno == EEXIST) {
    return false;
  } else if (::link(temporary.Path().c_str(), path.c_str()) != 0) {
    if (errno == EEXIST) return false;
    return std::unexpected(SystemError("rename", path));
  }
  const std::string folder = FolderOf(path);
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0 || ::fsync(directory.get()) != 0) return std::unexpected(SystemError("sync", folder));
  return true;
}

bool IsSixDigits(const std::string& token) {
  if (token.size() != kAPITokenLength) return false;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One to five decimal digits whose value is 1 to 65535.
bool IsTCPPort(const std::string& port) {
  if (port.empty() || port.size() > kMaxPortDigits) return false;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= kMaxPort;
}

// Every default but the API token.
Configuration DefaultSettings() {
  Configuration c;
  c.IPAddress = kDefaultIPAddress;
  c.Port = kDefaultPort;
  c.LogLevel = kDefaultLogLevel;
  c.LinuxMountRootDirectory = kDefaultLinuxMountRootDirectory;
  c.TSEKeepAliveInterval = 0;
  return c;
}

}  // namespace

Configuration newDefaultConfig() {
  Configuration c = DefaultSettings();
  c.APIToken = GenerateAPIToken();
  return c;
}

void Configuration::fromFile(const std::string& path, const std::string& targetOS) {
  auto data = ReadWholeFile(path);
  PanicIfError(data);
  PanicIfError(deserialize(*data));
  PanicIfError(validateFields(targetOS));
}

Result<void> Configuration::validateFields(const std::string& targetOS) const {
  if (!IsSixDigits(APIToken)) {
    return std::unexpected(
        NewError("Invalid configuration: the setting ApiToken must be a number with 6 digits, e.g. 123456"));
  }
  if (targetOS == kTargetLinux && LinuxMountRootDirectory.empty()) {
    return std::unexpected(NewError("Invalid configuration: `LinuxMountRootDirectory` is empty or omitted"));
  }
  // An empty port takes the default later. Any other text must be the port the server will
  // listen on and the banner will show: a port the socket layer would read differently (70138
  // wraps to 4602) or not at all must not get as far as the banner.
  if (!Port.empty() && !IsTCPPort(Port)) {
    return std::unexpected(NewError(fmt::format(
        "Invalid configuration: the setting Port must be a number from 1 to 65535, e.g. 4433, not {}", Quoted(Port))));
  }
  return {};
}

std::string Configuration::serializeVisibleFieldsWindows() const {
  return JSONIndentedObject({{"apiToken", APIToken}});
}

std::string Configuration::serializeVisibleFieldsLinux() const {
  return JSONIndentedObject({{"LinuxMountRootDirectory", LinuxMountRootDirectory}, {"apiToken", APIToken}});
}

bool Configuration::save(const std::string& path, const std::string& targetOS) const {
  std::string data;
  if (targetOS == kTargetWindows) {
    data = serializeVisibleFieldsWindows();
  } else if (targetOS == kTargetLinux) {
    data = serializeVisibleFieldsLinux();
  } else {
    log.Panic("Operating system {} is not supported. Supported operating systems: windows, linux", targetOS);
  }
  const auto written = WriteNewFile(path, data, kConfigFileMode);
  PanicIfError(written);
  return *written;
}

Configuration ReadConfig(const std::string& configPath, const std::string& targetOS) {
  if (!FileExists(configPath)) {
    Configuration defaults = newDefaultConfig();
    // Another start that created the file first wins: its file is read below.
    if (defaults.save(configPath, targetOS)) return defaults;
  }
  Configuration configuration;
  configuration.fromFile(configPath, targetOS);
  // The settings the written file leaves out take their defaults; the mount root directory and
  // the keep-alive interval keep what the file gave.
  const Configuration defaults = DefaultSettings();
  if (configuration.IPAddress.empty()) configuration.IPAddress = defaults.IPAddress;
  if (configuration.Port.empty()) configuration.Port = defaults.Port;
  if (configuration.LogLevel.empty()) configuration.LogLevel = defaults.LogLevel;
  return configuration;
}

}  // namespace ornika
