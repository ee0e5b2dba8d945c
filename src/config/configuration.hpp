// The configuration file "ornikaConfig.txt": read once at start-up, created with defaults and a
// new API token when absent, never rewritten once it exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace ornika {

struct Configuration {
  std::string IPAddress;
  std::string Port;
  std::string LogLevel;
  std::string APIToken;
  std::string LinuxMountRootDirectory;
  std::int32_t TSEKeepAliveInterval = 0;

  // Reads the file at `path` into this configuration and validates it for `targetOS`; every
  // failure (read, decoding, validation) is a panic with the failure's text.
  void fromFile(const std::string& path, const std::string& targetOS);
  // Decodes a JSON object into this configuration: keys matched exactly or else ignoring letter
  // case, unknown keys ignored, the later of two equal keys wins, null leaves a field as it is.
  // Wrong value types, malformed JSON, an empty text, trailing text and a byte-order mark are
  // errors; so is a "TSEKeepAliveInterval" that is not a whole number in the 32-bit range.
  [[nodiscard]] Result<void> deserialize(std::string_view data);
  // The API token must be six decimal digits; on Linux the mount root directory must be set.
  [[nodiscard]] Result<void> validateFields(const std::string& targetOS) const;
  // Writes the fields visible on `targetOS` to a new file at `path` (owner read and write only),
  // whole or not at all, and never over a file that exists; false when one did. An unsupported
  // `targetOS` or a write failure is a panic.
  bool save(const std::string& path, const std::string& targetOS) const;
  [[nodiscard]] std::string serializeVisibleFieldsWindows() const;
  [[nodiscard]] std::string serializeVisibleFieldsLinux() const;
};

// A Port setting's number: one to five decimal digits whose value is 1 to 65535 (a leading zero
// is allowed); nothing for any other text.
[[nodiscard]] std::optional<std::uint16_t> ParseTCPPort(std::string_view port);
// The configuration's message for a Port that ParseTCPPort refuses.
[[nodiscard]] Error PortError(const std::string& port);

// The defaults, with a newly generated API token.
Configuration newDefaultConfig();

// Reads the file at `configPath`, filling empty address, port and level with their defaults; when
// there is no file, creates it with the defaults for `targetOS` and returns them.
Configuration ReadConfig(const std::string& configPath, const std::string& targetOS);

}  // namespace ornika
