#include "common/panic.hpp"

#include <boost/stacktrace.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string_view>
#include <utility>
#include "common/symbolizer.hpp"
#include "common/write_all.hpp"
#include "platform/file_system.hpp"

namespace ornika {

namespace {

// Name parts of the functions that log or raise a failure on behalf of their caller.
constexpr std::string_view kMachineryNames[] = {
    "ornika::Logger::",          "ornika::PanicIfError",     "ornika::Panic::Panic",
    "ornika::CurrentStackTrace", "ornika::CallerStackTrace", "boost::stacktrace::",
};

// Whether the frame's function is part of that machinery. Only the name up to its template
// arguments or parameters counts ("void ornika::Logger::Panic<std::string&>(...)").
bool IsMachinery(const std::string& name) {
  const std::string_view head = std::string_view(name).substr(0, name.find_first_of("<("));
  for (const auto part : kMachineryNames) {
    if (head.find(part) != std::string_view::npos) return true;
  }
  return false;
}

// Names the frames of a captured trace. Runs on the symbolising thread (see symbolizer.hpp).
std::string Symbolize(const boost::stacktrace::stacktrace& trace, bool skipMachinery) {
  std::ostringstream out;
  bool first = true;
  bool leading = true;
  for (const auto& captured : trace) {
    // Each captured address is where the call returns to, which for a call that never returns
    // (a panic) lies past the end of its function. One byte back is inside the call instruction,
    // so the name and the line are those of the calling code.
    const auto* returnAddress = static_cast<const char*>(captured.address());
    const boost::stacktrace::frame frame(returnAddress != nullptr ? returnAddress - 1 : returnAddress);
    std::string name = frame.name();
    if (leading && skipMachinery && IsMachinery(name)) continue;
    leading = false;
    if (!first) out << '\n';
    first = false;
    if (name.empty()) name = "??";
    out << name << "\n\t" << frame.source_file() << ':' << frame.source_line();
  }
  return out.str();
}

// The addresses are captured on the calling thread (cheap, no symbolising state); naming them
// happens on the one symbolising thread.
std::string Render(const boost::stacktrace::stacktrace& trace, bool skipMachinery) {
  return RunOnSymbolizingThread([&] { return Symbolize(trace, skipMachinery); });
}

}  // namespace

Panic::Panic(const std::string& message) : std::runtime_error(message), stackTrace_(CallerStackTrace()) {}

Panic::Panic(const std::string& message, std::string stackTrace, bool logged)
    : std::runtime_error(message), stackTrace_(std::move(stackTrace)), logged_(logged) {}

namespace {

std::atomic<bool> loggedTracesReachStderr{false};

}  // namespace

void SetLoggedPanicTracesReachStandardError(bool reach) { loggedTracesReachStderr.store(reach); }

std::string CurrentStackTrace(std::size_t skipFrames) {
  return Render(boost::stacktrace::stacktrace(skipFrames + 1, static_cast<std::size_t>(-1)), false);
}

std::string CallerStackTrace() { return Render(boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)), true); }

namespace {

// Best effort: the process ends next whatever happens to the write.
void WriteAllToStderr(const std::string& text) {
  [[maybe_unused]] const int err = WriteAll(platform::kStandardError, text);
}

}  // namespace

void DieOfUnrecoveredFailure(const std::string& text, const std::string& stackTrace) {
  std::fflush(stdout);
  // The failure's text itself, then the stack trace.
  WriteAllToStderr(stackTrace.empty() ? text + "\n" : text + "\n\n" + stackTrace + "\n");
  std::_Exit(2);
}

void RunGuarded(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const Panic& p) {
    DieOfUnrecoveredFailure(p.what(), p.Logged() && loggedTracesReachStderr.load() ? std::string() : p.StackTrace());
  } catch (const std::exception& e) {
    DieOfUnrecoveredFailure(e.what(), CurrentStackTrace());
  } catch (...) {
    DieOfUnrecoveredFailure("unknown failure", CurrentStackTrace());
  }
}

void InstallTerminateHandler() {
  std::set_terminate([] {
    if (auto current = std::current_exception()) {
      RunGuarded([&] { std::rethrow_exception(current); });
    }
    DieOfUnrecoveredFailure("terminate called", CurrentStackTrace());
  });
}

}  // namespace ornika
