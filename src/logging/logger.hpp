// The levelled logger. Every entry becomes one line, encoded once and written to each output in
// turn (the log file, then the console): local time to the millisecond, tab, level name, tab,
// at debug level the calling place ("folder/file:line") and a tab, then the message. A panic
// entry adds the stack trace, is never dropped, and throws `Panic` after it is written. An output
// whose writes fail is reported once on standard error; the entries it loses are counted, and
// the first entry it takes again is preceded by an error line that says how many were lost.
//
// One call per level: `Info("TSE added, Serial Number: {}", serial)` formats with {fmt}, the format
// text checked against the values when the call compiles (common/format.hpp has the service's own
// forms: quoted client text, short durations, errors).
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/format.hpp"
#include "common/panic.hpp"
#include "logging/output_loss.hpp"

namespace ornika {

enum class Level { Debug = 0, Info, Warn, Error, Panic };

// "DEBUG", "INFO", "WARN", "ERROR", "PANIC".
std::string_view LevelName(Level level);

// One entry as the logger hands it to its outputs: the whole encoded line, and its parts for an
// output that keeps them apart (the journal).
struct LogRecord {
  Level level = Level::Info;
  std::string_view line;        // time, level, caller, message, stack trace, final line feed
  std::string_view message;     // the message alone
  std::string_view stackTrace;  // panic entries only
  std::string_view sourceFile;  // the place that logged
  unsigned sourceLine = 0;
};

// One destination of log lines. Write is handed one whole line per call and may be called from
// any thread; an output that can fail returns the failure.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  [[nodiscard]] virtual Result<void> Write(std::string_view line) = 0;
  // The logger writes through this; an output that wants only the line need not override it.
  [[nodiscard]] virtual Result<void> WriteRecord(const LogRecord& record) { return Write(record.line); }
  virtual void Sync() {}
};

// Writes to a file descriptor (the console), one write per line. A line cut short by a failing
// write is ended with a line feed before the next line, so that the next one starts whole.
class FdLogOutput final : public LogOutput {
 public:
  explicit FdLogOutput(int fd) : fd_(fd) {}
  Result<void> Write(std::string_view line) override;

 private:
  int fd_;
  std::atomic<bool> cutShort_{false};
};

// A message's format text, checked against the values' types when the call compiles, together
// with the place in the source that passed it to the logger.
template <class... A>
struct FormatAndPlace {
  fmt::format_string<A...> format;
  std::source_location where;
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  // NOLINTNEXTLINE(google-explicit-constructor): implicit so that call sites read naturally.
  consteval FormatAndPlace(const S& text, std::source_location w = std::source_location::current())
      : format(text), where(w) {}
};

// The values alone decide the format's type: the format takes no part in deducing it.
template <class... A>
using LoggedText = FormatAndPlace<std::type_identity_t<A>...>;

// The time text of a log line: "2021-03-18 10:30:00.123" in local time, milliseconds truncated.
std::string LogLineTimeStamp(std::chrono::system_clock::time_point t);

// Logs the error's text at panic level through the process-wide `log` (which throws).
[[noreturn]] void PanicWithError(const Error& err, std::source_location where = std::source_location::current());

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using ErrorReporter = std::function<void(const std::string&)>;

  struct Options {
    Level minLevel = Level::Info;
    bool callerField = false;
    std::vector<std::shared_ptr<LogOutput>> outputs;
    Clock clock;                // default: the system clock
    ErrorReporter reportError;  // default: standard error
  };

  // A logger that discards every entry (panic entries still throw).
  Logger() = default;
  explicit Logger(Options options);

  [[nodiscard]] bool Discards() const { return discard_; }
  [[nodiscard]] bool Enabled(Level level) const { return !discard_ && level >= options_.minLevel; }

  template <class... A>
  void Debug(LoggedText<A...> format, A&&... values) {
    Formatted(Level::Debug, format, std::forward<A>(values)...);
  }
  template <class... A>
  void Info(LoggedText<A...> format, A&&... values) {
    Formatted(Level::Info, format, std::forward<A>(values)...);
  }
  template <class... A>
  void Warn(LoggedText<A...> format, A&&... values) {
    Formatted(Level::Warn, format, std::forward<A>(values)...);
  }
  template <class... A>
  void Error(LoggedText<A...> format, A&&... values) {
    Formatted(Level::Error, format, std::forward<A>(values)...);
  }
  template <class... A>
  [[noreturn]] void Panic(LoggedText<A...> format, A&&... values) {
    WritePanic(format.where, fmt::format(format.format, std::forward<A>(values)...));
  }

 private:
  template <class... A>
  void Formatted(Level level, const LoggedText<A...>& format, A&&... values) {
    if (!Enabled(level)) return;  // below the level: neither formatted nor located
    WriteEntry(level, format.where, fmt::format(format.format, std::forward<A>(values)...), {});
  }
  [[noreturn]] void WritePanic(const std::source_location& where, std::string message);
  void WriteEntry(Level level, const std::source_location& where, const std::string& message,
                  const std::string& stackTrace);
  // Before the first entry that an output takes again after failing: the line that says how many
  // it lost.
  void WriteLossNotice(LogOutput& output, OutputLoss& loss, const std::string& timeText);
  [[nodiscard]] std::string EncodeLine(const std::string& timeText, Level level, const std::source_location& where,
                                       std::string_view message, std::string_view stackTrace) const;

  friend void PanicWithError(const ornika::Error& err, std::source_location where);

  bool discard_ = true;
  Options options_;
  // One per output, in the same order: the entries it lost while its writes failed.
  std::vector<std::shared_ptr<OutputLoss>> losses_;
};

// The process-wide logger: discards until start-up replaces it, once, before other threads exist.
extern Logger log;

// Logs `result`'s error at panic level through `log` (which throws), when it holds one.
template <class T>
void PanicIfError(const Result<T>& result, std::source_location where = std::source_location::current()) {
  if (!result) PanicWithError(result.error(), where);
}

}  // namespace ornika
