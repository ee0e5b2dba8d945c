// The fixture of the end-to-end tests: a freshly prepared installation folder, simulated TSEs
// under a mount root of the test's own, the real service binary started on a free port, and
// authenticated HTTPS clients. Every test starts the binary once and stops it at its end; the
// binary's standard error must then hold no sanitizer report.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "support/e2e_install.hpp"
#include "support/e2e_process.hpp"
#include "support/e2e_sim.hpp"
#include "support/https_client.hpp"

namespace ornika::test {

// How long a test waits for what the detection loop does: a pass comes every 5 s plus its length.
inline constexpr std::chrono::seconds kDetectionWait{15};
// How long a test waits for the service to start, or for a log line that follows a request.
inline constexpr std::chrono::seconds kStartWait{30};
inline constexpr std::chrono::seconds kLogWait{10};

inline constexpr const char* kAPI = "/ornika/api/v1";

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Plugs in a simulated TSE under the mount root (before or after the start).
  SimulatedTSE& PlugTSE(const std::string& name, SimTSEOptions options = {});
  // Starts the binary and waits until the admissions at start are done and it answers requests.
  // The installation's port was free when it was chosen; when another process has taken it since,
  // the service is started again on another port.
  void StartService();

  // A client with the configured credentials; `timeout` bounds each of its requests.
  std::unique_ptr<HTTPSClient> NewClient(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  HTTPSClient& Client() { return *client_; }

  ChildProcess& Service() { return *service_; }
  E2EInstallation& Installation() { return *installation_; }

  // Waits for a log line holding `text` at or after line `from`; fails the test when it does not come.
  std::size_t ExpectLogLine(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0);

  // Locks the TSE and returns the token, failing the test on any other answer.
  int Lock(const std::string& serialNumber);

  // One start: returns when the service answers requests, or with `portTaken` set when it ended
  // because its port was in use; fails the test otherwise.
  void StartOnce(bool& portTaken);

  std::unique_ptr<E2EInstallation> installation_;
  std::vector<std::unique_ptr<SimulatedTSE>> tses_;
  std::unique_ptr<ChildProcess> service_;
  std::unique_ptr<HTTPSClient> client_;
};

// Base64 of bytes, and back (nullopt when the text is not valid base64); independent of the
// service's own codec.
std::string ToBase64(const std::string& bytes);
std::optional<std::string> FromBase64(const std::string& text);

// {"data":"<base64 of bytes>"}
std::string DataBody(const std::string& bytes);
// The decoded bytes of a {"data":"..."} answer; fails the test when the body is not of that form.
std::string DecodeDataAnswer(const HTTPResponse& response);

}  // namespace ornika::test
