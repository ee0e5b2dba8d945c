// The installation folder of an end-to-end test run. The service's test copy is built with an
// installation folder in the build tree; every process test shares that one folder and prepares
// it afresh: a configuration with a known API token, a free port on the loopback address, level
// debug and a mount root of its own, and a newly generated certificate and key.
#pragma once

#include <cstdint>
#include <string>

namespace ornika::test {

// A new, empty temporary folder, removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "ornika-e2e");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0 and released): another
// process may take it before the service binds it, so a start on it must be ready to retry.
std::uint16_t FindFreePort();

// The installation folder of the service's test copy (in the build tree, never a real
// installation).
std::string RelocatedInstallFolder();

struct E2ESettings {
  std::string apiToken = "314159";
  std::string logLevel = "debug";
  std::string ipAddress = "127.0.0.1";
  std::int32_t keepAliveInterval = 0;
};

class E2EInstallation {
 public:
  // Empties the test installation folder (creating it when missing) and writes
  // ornikaConfig.txt, server.crt and server.key into it. Throws std::runtime_error when a file
  // cannot be written.
  explicit E2EInstallation(E2ESettings settings = {});

  [[nodiscard]] const std::string& Folder() const { return folder_; }
  [[nodiscard]] const std::string& MountRoot() const { return mountRoot_.Path(); }
  [[nodiscard]] const E2ESettings& Settings() const { return settings_; }
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] std::string ConfigPath() const { return folder_ + "/ornikaConfig.txt"; }
  [[nodiscard]] std::string CertificatePath() const { return folder_ + "/server.crt"; }
  [[nodiscard]] std::string LogPath() const { return folder_ + "/log.txt"; }

  // Rewrites the configuration (for tests of start-up failures, for instance).
  void WriteConfig(const std::string& text) const;
  // Writes the configuration of the settings again, with `port`: for a start whose port was
  // taken meanwhile, or for a test that holds the port itself.
  void UsePort(std::uint16_t port);

 private:
  void WriteSettings() const;

  E2ESettings settings_;
  std::string folder_;
  TempFolder mountRoot_;
  std::uint16_t port_;
};

}  // namespace ornika::test
