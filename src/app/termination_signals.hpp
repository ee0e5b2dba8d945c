// SIGTERM and SIGINT as a request to stop: while a TerminationSignals object lives, these signals
// no longer end the process; the first one calls the given action, on a thread of the object's
// own, and later ones are taken and ignored (a service manager sends SIGKILL when the stop takes
// too long). The destructor restores the signals' default handling.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ornika {

class TerminationSignals {
 public:
  // `onFirstSignal` gets the signal's name ("SIGTERM", "SIGINT") and may take its time: it runs
  // on the object's thread, inside the failure guard.
  explicit TerminationSignals(std::function<void(const std::string& signalName)> onFirstSignal);
  // Stops waiting for signals and joins the thread (after an action that runs has returned).
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The name of a termination signal: "SIGTERM", "SIGINT", otherwise "signal " and its number.
std::string TerminationSignalName(int signalNumber);

}  // namespace ornika
