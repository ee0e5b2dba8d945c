#include "config/configuration.hpp"

#include <cerrno>
#include <cstring>
#include <map>

#include "common/format.hpp"
#include "common/system_error.hpp"
#include "common/utils.hpp"
#include "config/api_token.hpp"
#include "config/constants.hpp"
#include "config/json_text.hpp"
#include "logging/logger.hpp"
#include "platform/file_system.hpp"
#include "platform/whole_file.hpp"

namespace ornika {
namespace {

constexpr const char* kDefaultIPAddress = "0.0.0.0";
constexpr const char* kDefaultPort = "4433";
constexpr const char* kDefaultLogLevel = "info";
constexpr const char* kDefaultLinuxMountRootDirectory = "/media/dalvex_tse";
// The file holds the API token, every client's password: owner read and write only.
constexpr unsigned kConfigFileMode = 0600;
constexpr std::size_t kReadChunk = 4096;
// The file holds a handful of short settings; anything much larger is not a configuration.
constexpr std::uint64_t kMaxConfigFileBytes = 64 * 1024;
constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;

// Only a regular file of at most kMaxConfigFileBytes is read. Anything else at that name (a FIFO,
// a device, a link to /dev/zero) could block the start-up forever or fill the memory; the open
// does not wait for a FIFO's writer, and the kind is told by the opened file, so that a link
// swapped meanwhile cannot slip past.
[[nodiscard]] Result<void> CheckReadableKind(const platform::File& file, const std::string& path) {
  const auto status = file.Status();
  if (!status) return std::unexpected(SystemError("stat", path, status.error()));
  // A folder keeps the read's own error, as it always had.
  if (status->isDirectory) return std::unexpected(SystemError("read", path, EISDIR));
  if (!status->isRegularFile) {
    return std::unexpected(NewError(fmt::format("read {}: not a regular file", path)));
  }
  if (status->size > kMaxConfigFileBytes) {
    return std::unexpected(NewError(
        fmt::format("read {}: file too large ({} bytes, at most {})", path, status->size, kMaxConfigFileBytes)));
  }
  return {};
}

[[nodiscard]] Result<std::string> ReadWholeFile(const std::string& path) {
  auto file = platform::File::Open(path, platform::OpenMode::ReadNoWait);
  if (!file) return std::unexpected(SystemError("open", path, file.error()));
  if (auto kind = CheckReadableKind(*file, path); !kind) return std::unexpected(kind.error());
  std::string data;
  char buffer[kReadChunk];
  for (;;) {
    const auto n = file->Read(buffer, sizeof buffer);
    if (!n) return std::unexpected(SystemError("read", path, n.error()));
    if (*n == 0) return data;
    data.append(buffer, *n);
    // A file that grows while it is read is held to the same bound.
    if (data.size() > kMaxConfigFileBytes) {
      return std::unexpected(
          NewError(fmt::format("read {}: file too large (more than {} bytes)", path, kMaxConfigFileBytes)));
    }
  }
}

// Writes a new file at `path` unless a file is there already; true when written. A full disk or a
// power cut leaves either no file or the whole file, never an empty or cut one, and a file that
// appeared meanwhile is never replaced. Failures name `path`.
[[nodiscard]] Result<bool> WriteNewFile(const std::string& path, const std::string& data, unsigned mode) {
  const auto written = platform::WriteWholeFile(path, data, mode, platform::WhenTaken::KeepTheOld);
  if (written) return *written;
  const int err = written.error().error;
  switch (written.error().step) {
    case platform::WriteStep::Create:
      return std::unexpected(SystemError("open", path, err));
    case platform::WriteStep::Write:
      return std::unexpected(SystemError("write", path, err));
    case platform::WriteStep::Sync:
      return std::unexpected(SystemError("sync", path, err));
    case platform::WriteStep::Close:
      return std::unexpected(SystemError("close", path, err));
    case platform::WriteStep::Move:
      return std::unexpected(SystemError("rename", path, err));
    case platform::WriteStep::SyncFolder:
      break;
  }
  return std::unexpected(SystemError("sync", platform::FolderOfPath(path), err));
}

bool IsSixDigits(const std::string& token) {
  if (token.size() != kAPITokenLength) return false;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
  }
  return true;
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

std::optional<std::uint16_t> ParseTCPPort(std::string_view port) {
  if (port.empty() || port.size() > kMaxPortDigits) return std::nullopt;
  unsigned value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > kMaxPort) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Error PortError(const std::string& port) {
  return NewError(fmt::format(
      "Invalid configuration: the setting Port must be a number from 1 to 65535, e.g. 4433, not {}", Quoted(port)));
}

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
  if (!Port.empty() && !ParseTCPPort(Port)) return std::unexpected(PortError(Port));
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
