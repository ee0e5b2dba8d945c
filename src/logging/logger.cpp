/*
 * Encodes each log entry once and hands it to every output in turn, keeping a separate loss count
 * for each. WriteEntry is the common path for ordinary and panic entries; WritePanic adds the
 * stack trace and throws afterwards. A failing output does not keep the others from getting the
 * entry, and its first failure goes to the error reporter instead of the caller.
 */
#include "logging/logger.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "common/system_error.hpp"
#include "common/time_stamp.hpp"
#include "common/write_all.hpp"
#include "platform/file_system.hpp"

namespace ornika {

Logger log;

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
    case Level::Panic:
      return "PANIC";
  }
  return "UNKNOWN";
}

Result<void> FdLogOutput::Write(std::string_view line) {
  // Lives outside the `if` because `line` may view it until the write is done.
  std::string mended;
  // The exchange takes the flag in one step, so of several threads writing at once only one adds
  // the missing line feed.
  if (cutShort_.exchange(false)) {
    mended.reserve(line.size() + 1);
    mended += '\n';
    mended += line;
    line = mended;
  }
  std::size_t written = 0;
  if (const int err = WriteAll(fd_, line, &written)) {
    if (written != 0) cutShort_.store(true);
    return std::unexpected(NewError("write: " + ErrnoText(err)));
  }
  return {};
}

std::string LogLineTimeStamp(std::chrono::system_clock::time_point t) {
  return MillisecondTimeStamp(t, TimeZone::Local, ' ', ':');
}

namespace {

// "folder/file:line" of a source place.
std::string CallerText(const std::source_location& where) {
  // The compiler names the file as the build gave it; on Windows with either separator.
  constexpr std::string_view kSeparators = "/\\";
  const std::string_view path = where.file_name();
  const auto last = path.find_last_of(kSeparators);
  std::string text;
  if (last == std::string_view::npos) {
    text = path;
  } else {
    const std::string_view folderPath = path.substr(0, last);
    const auto prev = folderPath.find_last_of(kSeparators);
    text = prev == std::string_view::npos ? folderPath : folderPath.substr(prev + 1);
    text += '/';
    text += path.substr(last + 1);
  }
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string.
  text += ':';
  text += std::to_string(where.line());
  return text;
}

}  // namespace

Logger::Logger(Options options) : discard_(false), options_(std::move(options)) {
  // Only this constructor fills in the clock and the reporter. A default-built logger leaves both
  // empty, which works because WriteEntry is not reached while `discard_` is set.
  if (!options_.clock) options_.clock = [] { return std::chrono::system_clock::now(); };
  if (!options_.reportError) {
    options_.reportError = [](const std::string& text) {
      const std::string line = text + "\n";
      [[maybe_unused]] const int err = WriteAll(platform::kStandardError, line);
    };
  }
  // WriteEntry uses one index for both vectors, so they must keep the same length and order.
  for (std::size_t i = 0; i < options_.outputs.size(); ++i) losses_.push_back(std::make_shared<OutputLoss>());
}

std::string Logger::EncodeLine(const std::string& timeText, Level level, const std::source_location& where,
                               std::string_view message, std::string_view stackTrace) const {
  std::string line;
  line.reserve(message.size() + stackTrace.size() + 64);
  line += timeText;
  line += '\t';
  line += LevelName(level);
  line += '\t';
  if (options_.callerField) {
    line += CallerText(where);
    line += '\t';
  }
  // The message goes in as it is, so one that contains line feeds spans several lines of the log.
  line += message;
  if (!stackTrace.empty()) {
    line += '\n';
    line += stackTrace;
  }
  line += '\n';
  return line;
}

void Logger::WriteEntry(Level level, const std::source_location& where, const std::string& message,
                        const std::string& stackTrace) {
  // Read once, so that the entry, a loss notice before it and any error report carry the same
  // time.
  const auto now = options_.clock();
  const std::string timeText = LogLineTimeStamp(now);
  const std::string line = EncodeLine(timeText, level, where, message, stackTrace);
  // The record only views the local strings and the arguments; an output that needs them after the
  // call must copy them.
  const LogRecord record{level, line, message, stackTrace, where.file_name(), where.line()};
  for (std::size_t i = 0; i < options_.outputs.size(); ++i) {
    LogOutput& output = *options_.outputs[i];
    OutputLoss& loss = *losses_[i];
    // The notice goes first so that it stands where the gap is. The entry itself is tried even if
    // the notice could not be written.
    if (loss.Pending()) WriteLossNotice(output, loss, timeText);
    if (const auto written = output.WriteRecord(record); !written) {
      // Once per outage: a full disk must not flood standard error with a report per entry.
      if (loss.Lost(written.error().Text())) {
        options_.reportError(fmt::format("{} write error: {}", timeText, written.error()));
      }
    }
  }
  // Only Panic lies above Error. The outputs are synced here, before WritePanic throws.
  if (level > Level::Error) {
    for (const auto& output : options_.outputs) output->Sync();
  }
}

void Logger::WriteLossNotice(LogOutput& output, OutputLoss& loss, const std::string& timeText) {
  std::uint64_t recovered = 0;
  const bool written = loss.Recover(
      [&](std::uint64_t lost, const std::string& firstFailure) {
        // Written straight to this one output instead of through WriteEntry, since the others did
        // not lose these entries. Its source place is this function, not the call that logged.
        const std::string message = LossNotice(lost, firstFailure);
        const auto here = std::source_location::current();
        const std::string line = EncodeLine(timeText, Level::Error, here, message, {});
        return output.WriteRecord({Level::Error, line, message, {}, here.file_name(), here.line()}).has_value();
      },
      &recovered);
  if (written) {
    options_.reportError(fmt::format("{} writing works again after {} lost log {}", timeText, recovered,
                                     recovered == 1 ? "line" : "lines"));
  }
}

void Logger::WritePanic(const std::source_location& where, std::string message) {
  // One trace per panic: the one written to the log travels with the failure.
  std::string stackTrace = CallerStackTrace();
  if (!discard_) WriteEntry(Level::Panic, where, message, stackTrace);
  // Inside the class, plain `Panic` means the member function, so the exception type needs its
  // namespace. The last argument tells whether the panic went to the log; a discarding logger
  // still throws.
  throw ornika::Panic(message, std::move(stackTrace), !discard_);
}

void PanicWithError(const Error& err, std::source_location where) { log.WritePanic(where, err.Text()); }

}  // namespace ornika
