#include "common/panic.hpp"

#include <unistd.h>

#include <boost/stacktrace.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>

namespace ornika {

Panic::Panic(const std::string& message)
    : std::runtime_error(message), stackTrace_(CurrentStackTrace(1)) {}

std::string CurrentStackTrace(std::size_t skipFrames) {
  const boost::stacktrace::stacktrace trace(skipFrames + 1, static_cast<std::size_t>(-1));
  std::ostringstream out;
  bool first = true;
  for (const auto& frame : trace) {
    if (!first) out << '\n';
    first = false;
    std::string name = frame.name();
    if (name.empty()) name = "??";
    out << name << "\n\t" << frame.source_file() << ':' << frame.source_line();
  }
  return out.str();
}

namespace {

void WriteAllToStderr(const std::string& text) {
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void DieOfUnrecoveredFailure(const std::string& text, const std::string& stackTrace) {
  std::fflush(stdout);
  WriteAllToStderr("panic: " + text + "\n\n" + stackTrace + "\n");
  std::_Exit(2);
}

void RunGuarded(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const Panic& p) {
    DieOfUnrecoveredFailure(p.what(), p.StackTrace());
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
