/*
 * Runs the real service as a child process against simulated TSEs and gives the tests the means to
 * drive it over HTTPS. Simulated TSEs are created below the installation's mount root, before or
 * after the service starts. A start counts as done only once the detection loop has logged and a
 * request has been answered; a port clash leads to another attempt on a new port. The helpers at
 * the end build and unpack the Base64 JSON bodies that requests and answers carry.
 */
#include "e2e/service_fixture.hpp"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/test_paths.hpp"

namespace ornika::test {

void ServiceTest::SetUp() { installation_ = std::make_unique<E2EInstallation>(); }

void ServiceTest::TearDown() {
  client_.reset();
  if (!service_) return;
  // Stopped before its standard error is read, so that reports a sanitizer writes at exit, such as
  // leaks, are checked too.
  service_->Stop();
  const std::string errors = service_->Stderr();
  EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
  if (HasFailure()) {
    // The end of the service's output tells what it did; a busy test may have written thousands
    // of lines before.
    constexpr std::size_t kLinesShown = 400;
    const auto lines = service_->Lines();
    std::string log;
    // The comparison keeps the unsigned subtraction from wrapping: 1000 lines start at index 600,
    // 100 lines at 0.
    for (std::size_t i = lines.size() > kLinesShown ? lines.size() - kLinesShown : 0; i < lines.size(); ++i) {
      log += lines[i] + "\n";
    }
    ADD_FAILURE() << "service output (last lines):\n" << log << "standard error:\n" << errors;
  }
}

SimulatedTSE& ServiceTest::PlugTSE(const std::string& name, SimTSEOptions options) {
  // Held by pointer, so a reference returned earlier stays valid when the vector grows.
  tses_.push_back(std::make_unique<SimulatedTSE>(installation_->MountRoot(), name, std::move(options)));
  return *tses_.back();
}

void ServiceTest::StartService() {
  constexpr int kPortAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    bool portTaken = false;
    // A fatal assertion only leaves StartOnce; without this check portTaken would still be false
    // and the failed start would pass for a good one.
    ASSERT_NO_FATAL_FAILURE(StartOnce(portTaken));
    if (!portTaken) return;
    ASSERT_LT(attempt, kPortAttempts) << "the port was taken at every start; standard error:\n" << service_->Stderr();
    service_->Stop();
    installation_->UsePort(FindFreePort());
  }
}

// Reports a port clash through the parameter because gtest's fatal assertions need a function
// returning void.
void ServiceTest::StartOnce(bool& portTaken) {
  service_ = std::make_unique<ChildProcess>(kBinaryPath);
  const auto endedOnPortClash = [this] {
    // A zero wait only polls: a service still running is slow, not a port clash.
    if (!service_->WaitForExit(std::chrono::milliseconds(0)).has_value()) return false;
    return service_->Stderr().find(": bind: Address already in use") != std::string::npos;
  };
  // The detection loop logs this once the admissions at start are done.
  if (!service_->WaitForLine("Listen for TSEs", kStartWait)) {
    // Gives a failing process time to end, since the check after it does not wait.
    service_->WaitForExit(kLogWait);
    portTaken = endedOnPortClash();
    ASSERT_TRUE(portTaken) << "the service did not start; standard error:\n" << service_->Stderr();
    return;
  }
  // The server listens shortly after the banner: poll until a request is answered.
  client_ = NewClient(std::chrono::seconds(5));
  constexpr std::chrono::milliseconds kPollInterval{50};
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  for (;;) {
    // An answer with any HTTP status will do; only a failed request is tried again.
    auto answer = client_->TryRequest("GET", std::string(kAPI) + "/tses");
    if (answer) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the service does not answer: " << answer.error();
    // Serves as the pause between polls and notices at once when the process ends.
    if (service_->WaitForExit(kPollInterval)) {
      portTaken = endedOnPortClash();
      ASSERT_TRUE(portTaken) << "the service ended; standard error:\n" << service_->Stderr();
      return;
    }
  }
  client_ = NewClient();
}

std::unique_ptr<HTTPSClient> ServiceTest::NewClient(std::chrono::milliseconds timeout) const {
  ClientOptions options;
  options.timeout = timeout;
  auto client = std::make_unique<HTTPSClient>("127.0.0.1", installation_->Port(), options);
  client->SetBasicAuth("ornika", installation_->Settings().apiToken);
  return client;
}

std::size_t ServiceTest::ExpectLogLine(const std::string& text, std::chrono::milliseconds timeout, std::size_t from) {
  const auto index = service_->WaitForLine(text, timeout, from);
  EXPECT_TRUE(index.has_value()) << "no log line with: " << text;
  // Without a match the current line count is returned, so a chained search starts at the end of
  // the output.
  return index.value_or(service_->LineCount());
}

int ServiceTest::Lock(const std::string& serialNumber) {
  const auto answer = client_->Get(std::string(kAPI) + "/tse/" + serialNumber + "/lock");
  EXPECT_EQ(answer.status, 200) << answer.body;
  // Parsing without exceptions turns malformed JSON into a value that is no object, which ends in
  // the -1 below.
  const auto json = nlohmann::json::parse(answer.body, nullptr, false);
  if (!json.is_object() || !json.contains("data") || !json["data"].is_number_integer()) {
    ADD_FAILURE() << "lock answer: " << answer.body;
    return -1;
  }
  return json["data"].get<int>();
}

std::string ToBase64(const std::string& bytes) {
  // Four characters for each started group of three bytes: "work" has 4 bytes, so 2 groups and 8
  // characters. The NUL that EVP_EncodeBlock appends lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> FromBase64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock keeps the bytes that stand for the padding: drop them.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  // For "d29yaw==" the decoder reports 6 bytes; less 2 for padding, the 4 bytes of "work" remain.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string DataBody(const std::string& bytes) { return nlohmann::json{{"data", ToBase64(bytes)}}.dump(); }

// Failed checks are recorded without ending the test, and an undecodable body yields an empty
// string.
std::string DecodeDataAnswer(const HTTPResponse& response) {
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.Header("Content-Type"), "application/json");
  EXPECT_TRUE(response.body.ends_with("\n"));
  const auto json = nlohmann::json::parse(response.body, nullptr, false);
  if (!json.is_object() || json.size() != 1 || !json.contains("data") || !json["data"].is_string()) {
    ADD_FAILURE() << "not a data answer: " << response.body;
    return {};
  }
  const auto bytes = FromBase64(json["data"].get<std::string>());
  EXPECT_TRUE(bytes.has_value()) << response.body;
  return bytes.value_or("");
}

}  // namespace ornika::test
