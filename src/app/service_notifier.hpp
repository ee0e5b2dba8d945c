// Messages to the service manager. Under systemd with Type=notify, NOTIFY_SOCKET names a datagram
// socket that takes texts such as "READY=1", "STOPPING=1" and "WATCHDOG=1"; the unit's watchdog
// interval comes in WATCHDOG_USEC (for the process named by WATCHDOG_PID, when that is set).
// Without NOTIFY_SOCKET, and on Windows, there is no one to tell.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

namespace ornika {

class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;
  // Sends one message; a failure is not the service's concern (the manager may be gone).
  virtual void Notify(std::string_view state) = 0;
};

// The notifier for the socket that `notifySocket` (the value of NOTIFY_SOCKET, or null) names:
// a path, or "@" and the name of an abstract socket. Null when there is none (and on Windows).
std::shared_ptr<ServiceNotifier> NewServiceManagerNotifier(const char* notifySocket);

// The watchdog interval for the process `pid` from WATCHDOG_USEC and WATCHDOG_PID (either may be
// null): zero when there is no watchdog, when it is meant for another process, or when a value is
// not a decimal number.
std::chrono::milliseconds WatchdogInterval(const char* watchdogUsec, const char* watchdogPid, long pid);

// This process's id, as WATCHDOG_PID names it.
long CurrentProcessId();

}  // namespace ornika
