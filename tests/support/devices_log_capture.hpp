// An in-memory log output for tests of the device registry and the detection loop: a Logger that
// writes every level to it, the messages as they were logged, and waiting for a message with a
// deadline (so that tests wait on a condition, never on a bare sleep).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logging/logger.hpp"

namespace ornika::test {

// One logged entry: the level name ("DEBUG", "INFO", "WARN", "ERROR", "PANIC") and the message.
struct LoggedEntry {
  std::string level;
  std::string message;
  friend bool operator==(const LoggedEntry&, const LoggedEntry&) = default;
};

// Prints as `LEVEL message` in test failure output.
void PrintTo(const LoggedEntry& entry, std::ostream* os);

class DevicesLogCapture {
 public:
  DevicesLogCapture();

  // Writes every level, without the caller field, to this capture.
  Logger& Log() { return logger_; }

  [[nodiscard]] std::vector<LoggedEntry> Entries() const;
  // Only the entries at or above `minLevel` ("DEBUG" < "INFO" < "WARN" < "ERROR" < "PANIC").
  [[nodiscard]] std::vector<LoggedEntry> EntriesFrom(std::string_view minLevel) const;
  [[nodiscard]] std::size_t Count() const;
  // Number of entries whose message contains `part`.
  [[nodiscard]] int CountContaining(std::string_view part) const;
  void Clear();
  // From now on, writing an entry whose line contains `part` throws (as an output that runs out of
  // memory would); the empty text turns this off.
  void ThrowOnMessagesContaining(std::string_view part);

  // Waits until some entry's message contains `part`; false when `timeout` passed first.
  bool WaitFor(std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until `count` entries contain `part`.
  bool WaitForCount(std::string_view part, int count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  class Output;
  struct Shared {
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::vector<LoggedEntry> entries;
    std::string throwOn;
  };
  std::shared_ptr<Shared> shared_;
  Logger logger_;
};

// Waits, polling with a short step, until `condition` holds; false when `timeout` passed first.
// For conditions that nothing signals (a thread's state, a counter in another object).
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace ornika::test
