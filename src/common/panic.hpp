// The one unrecoverable failure ("panic"). Panic-level logging throws it after the line is
// written; recovery points (the request boundary, the admission of one TSE) catch it. A panic
// that reaches no recovery point ends the process with its text, a stack trace and status 2.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace ornika {

class Panic : public std::runtime_error {
 public:
  // Captures the stack trace of the throwing thread, for the report if nothing catches it.
  explicit Panic(const std::string& message);
  // With the stack trace already taken (panic-level logging writes it and hands it on, so that a
  // panic takes one trace).
  // `logged`: the panic's entry, with this trace, has been written to the log.
  Panic(const std::string& message, std::string stackTrace, bool logged = false);
  [[nodiscard]] const std::string& StackTrace() const { return stackTrace_; }
  [[nodiscard]] bool Logged() const { return logged_; }

 private:
  std::string stackTrace_;
  bool logged_ = false;
};

// Tells that standard error leads where the log's panic entries go with their stack traces (the
// journal, which takes both): a logged panic that ends the process then reports only its text
// there, so that its trace is not recorded twice.
void SetLoggedPanicTracesReachStandardError(bool reach);

// The current thread's stack as text: frames from the innermost caller outwards, each the
// function's name, a line feed, a tab and "file:line", frames separated by line feeds.
// `skipFrames` leaves out that many innermost frames besides this function's own.
std::string CurrentStackTrace(std::size_t skipFrames = 0);

// The current thread's stack as CurrentStackTrace gives it, less the innermost frames that belong
// to the logger and to the raising of a failure, so that the first frame is the code that logged
// or raised. Frames are recognised by name, not counted, because inlining changes their number.
std::string CallerStackTrace();

// Writes the failure's text and a stack trace to standard error and ends the process with
// exit status 2. Used for failures that no recovery point catches.
[[noreturn]] void DieOfUnrecoveredFailure(const std::string& text, const std::string& stackTrace);

// Runs `body`; any exception escaping it ends the process through DieOfUnrecoveredFailure.
// Every thread the service starts runs its body through this guard.
void RunGuarded(const std::function<void()>& body) noexcept;

// Installs a terminate handler that reports like DieOfUnrecoveredFailure, so that even an
// exception escaping an unguarded thread ends the process with status 2 and a report.
void InstallTerminateHandler();

}  // namespace ornika
