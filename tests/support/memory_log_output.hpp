// An in-memory log destination for tests, and helpers to build a logger that writes to it.
//
//   auto out = std::make_shared<test::MemoryLogOutput>();
//   Logger logger = test::NewMemoryLogger(Level::Info, out, test::FixedClock(someTime));
//   logger.Info("TSE added, Serial Number: {}", "01ab");
//   EXPECT_EQ(test::ParseLogEntry(out->Lines().at(0)).message, "TSE added, Serial Number: 01ab");
//
// To capture what code logs through the process-wide `log`, hold a `ScopedProcessLogger` for the
// test's duration (set it up before the code under test starts threads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "logging/logger.hpp"

namespace ornika::test {

// Stores every entry handed to it. Safe for use from any thread.
class MemoryLogOutput final : public LogOutput {
 public:
  Result<void> Write(std::string_view line) override {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    entries_.emplace_back(line);
    changed_.notify_all();
    return {};
  }

  void Sync() override {
    std::lock_guard lock(mutex_);
    ++syncs_;
  }

  // Each entry as one element, without its final line feed (a panic entry with its stack trace,
  // or a message with line breaks, stays one element).
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(entries_.size());
    for (const auto& e : entries_) {
      lines.push_back(!e.empty() && e.back() == '\n' ? e.substr(0, e.size() - 1) : e);
    }
    return lines;
  }

  // Everything written, byte for byte.
  [[nodiscard]] std::string Text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& e : entries_) all += e;
    return all;
  }

  [[nodiscard]] std::size_t Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  [[nodiscard]] int SyncCount() const {
    std::lock_guard lock(mutex_);
    return syncs_;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  // Makes every following write fail with `err` (nothing is stored); nullopt lets writes succeed again.
  void FailWrites(std::optional<Error> err) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(err);
  }

  // Waits until at least `count` entries were written; false when `timeout` passed first.
  [[nodiscard]] bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entries_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
  std::optional<Error> failure_;
  int syncs_ = 0;
};

// The fields of one entry as `MemoryLogOutput::Lines` returns it. `caller` is set only for entries
// of a logger with the caller field on (level debug); `stackTrace` only for panic entries.
struct LogEntry {
  std::string time;
  std::string level;
  std::string caller;
  std::string message;
  std::string stackTrace;
};

inline LogEntry ParseLogEntry(const std::string& entry, bool callerField = false) {
  LogEntry e;
  std::string_view rest = entry;
  auto field = [&rest]() {
    const auto tab = rest.find('\t');
    std::string out(rest.substr(0, tab));
    rest = tab == std::string_view::npos ? std::string_view{} : rest.substr(tab + 1);
    return out;
  };
  e.time = field();
  e.level = field();
  if (callerField) e.caller = field();
  if (e.level == "PANIC") {
    // The message of a panic entry may itself hold line breaks; the trace is what follows the
    // message's text, so callers that know the message compare `message + "\n" + stackTrace`.
    const auto nl = rest.find('\n');
    e.message = std::string(rest.substr(0, nl));
    if (nl != std::string_view::npos) e.stackTrace = std::string(rest.substr(nl + 1));
  } else {
    e.message = std::string(rest);
  }
  return e;
}

// The messages of all entries, in order (stack traces left out).
inline std::vector<std::string> Messages(const MemoryLogOutput& output, bool callerField = false) {
  std::vector<std::string> messages;
  for (const auto& line : output.Lines()) messages.push_back(ParseLogEntry(line, callerField).message);
  return messages;
}

// A clock that always tells `t`.
inline Logger::Clock FixedClock(std::chrono::system_clock::time_point t) {
  return [t] { return t; };
}

// A logger writing only to `output` with the lowest level `level`; the caller field is on at
// level debug, as the configured level "debug" sets it. Without a clock the system clock is
// used; without a reporter write failures go to standard error.
inline Logger NewMemoryLogger(Level level, std::shared_ptr<MemoryLogOutput> output, Logger::Clock clock = {},
                              Logger::ErrorReporter reportError = {}) {
  Logger::Options options;
  options.minLevel = level;
  options.callerField = level == Level::Debug;
  options.outputs.push_back(std::move(output));
  options.clock = std::move(clock);
  options.reportError = std::move(reportError);
  return Logger(std::move(options));
}

// Replaces the process-wide `log` for the holder's lifetime and puts the previous one back.
// Create it before the code under test starts threads, and destroy it after they ended.
class ScopedProcessLogger {
 public:
  explicit ScopedProcessLogger(Logger replacement) : previous_(std::move(ornika::log)) {
    ornika::log = std::move(replacement);
  }
  ~ScopedProcessLogger() { ornika::log = std::move(previous_); }
  ScopedProcessLogger(const ScopedProcessLogger&) = delete;
  ScopedProcessLogger& operator=(const ScopedProcessLogger&) = delete;

 private:
  Logger previous_;
};

}  // namespace ornika::test
