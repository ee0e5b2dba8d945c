// The levelled logger. Every entry becomes one line, encoded once and written to each output in
// turn (the log file, then the console): local time to the millisecond, tab, level name, tab,
// at debug level the calling place ("folder/file:line") and a tab, then the message. A panic
// entry adds the stack trace, is never dropped, and throws `Panic` after it is written.
//
// Two forms per level: `Infof(format, values...)` formats with %s %d %q %v %p; `Info(values...)`
// joins the values' texts.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/format.hpp"
#include "common/panic.hpp"

namespace ornika {

enum class Level { Debug = 0, Info, Warn, Error, Panic };

// "DEBUG", "INFO", "WARN", "ERROR", "PANIC".
std::string_view LevelName(Level level);

// One destination of log lines. Write is handed one whole line per call and may be called from
// any thread; an output that can fail returns the failure.
class LogOutput {
 public:
  virtual ~LogOutput() = default;
  virtual Error Write(std::string_view line) = 0;
  virtual void Sync() {}
};

// Writes to a file descriptor (the console), one write per line.
class FdLogOutput final : public LogOutput {
 public:
  explicit FdLogOutput(int fd) : fd_(fd) {}
  Error Write(std::string_view line) override;

 private:
  int fd_;
};

// A message text together with the place in the source that passed it to the logger.
struct LoggedText {
  std::string_view text;
  std::source_location where;
  // NOLINTNEXTLINE(google-explicit-constructor): implicit so that call sites read naturally.
  LoggedText(const char* t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  LoggedText(std::string_view t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  LoggedText(const std::string& t, std::source_location w = std::source_location::current()) : text(t), where(w) {}
};

// The time text of a log line: "2021-03-18 10:30:00.123" in local time, milliseconds truncated.
std::string CustomTimeEncoder(std::chrono::system_clock::time_point t);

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
  void Debugf(LoggedText format, const A&... values) {
    Formatted(Level::Debug, format, values...);
  }
  template <class... A>
  void Infof(LoggedText format, const A&... values) {
    Formatted(Level::Info, format, values...);
  }
  template <class... A>
  void Warnf(LoggedText format, const A&... values) {
    Formatted(Level::Warn, format, values...);
  }
  template <class... A>
  void Errorf(LoggedText format, const A&... values) {
    Formatted(Level::Error, format, values...);
  }
  template <class... A>
  [[noreturn]] void Panicf(LoggedText format, const A&... values) {
    WritePanic(format.where, Sprintf(format.text, values...));
  }

  template <class... A>
  void Debug(LoggedText first, const A&... rest) {
    Joined(Level::Debug, first, rest...);
  }
  template <class... A>
  void Info(LoggedText first, const A&... rest) {
    Joined(Level::Info, first, rest...);
  }
  template <class... A>
  void Warn(LoggedText first, const A&... rest) {
    Joined(Level::Warn, first, rest...);
  }
  template <class... A>
  void Error(LoggedText first, const A&... rest) {
    Joined(Level::Error, first, rest...);
  }
  template <class... A>
  [[noreturn]] void Panic(LoggedText first, const A&... rest) {
    WritePanic(first.where, Sprint(first.text, rest...));
  }

 private:
  template <class... A>
  void Formatted(Level level, const LoggedText& format, const A&... values) {
    if (!Enabled(level)) return;  // below the level: neither formatted nor located
    WriteEntry(level, format.where, Sprintf(format.text, values...), {});
  }
  template <class... A>
  void Joined(Level level, const LoggedText& first, const A&... rest) {
    if (!Enabled(level)) return;
    WriteEntry(level, first.where, Sprint(first.text, rest...), {});
  }
  [[noreturn]] void WritePanic(const std::source_location& where, std::string message);
  void WriteEntry(Level level, const std::source_location& where, const std::string& message,
                  const std::string& stackTrace);

  bool discard_ = true;
  Options options_;
};

// The process-wide logger: discards until start-up replaces it, once, before other threads exist.
extern Logger log;

// Logs the error's text at panic level through `log` (which throws), when `err` is set.
void PanicIfError(const Error& err, std::source_location where = std::source_location::current());

}  // namespace ornika
