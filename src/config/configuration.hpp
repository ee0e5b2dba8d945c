// The configuration file "ornikaConfig.txt": read once at start-up, created with defaults and a
// new API token when absent.
#pragma once

#include <cstdint>
#include <string>

namespace ornika {

struct Configuration {
  std::string IPAddress;
  std::string Port;
  std::string LogLevel;
  std::string APIToken;
  std::string LinuxMountRootDirectory;
  std::int32_t TSEKeepAliveInterval = 0;
  // Reading, validation and saving: owned by the start-up work.
};

Configuration ReadConfig(const std::string& configPath, const std::string& targetOS);

}  // namespace ornika
