// Runs the service the way the system's service manager wants it. On Windows a process that the
// service manager started must hand its main thread to the manager's dispatcher: the service
// then runs on the dispatcher's thread, reports its states, and takes STOP and SHUTDOWN as a
// request to stop in order (StopRequests). Started from a console (or on Linux, where systemd
// needs nothing of the kind) the service runs on the calling thread, and Ctrl-C stops it.
#pragma once

#include <functional>
#include <string>

#include "common/error.hpp"

namespace ornika {

// The name under which the service is registered with the Windows service manager.
inline constexpr const char* kWindowsServiceName = "OrnikaConnector";

// The installer's step after registering the service (the MSI runs it as the system): the
// service's recovery (restart 5 s after a failure) and the installation folder's rights (the
// system, the administrators and the service's own account only, as it holds the API token and the
// key). Windows only; elsewhere an error.
[[nodiscard]] Result<void> PrepareWindowsService(const std::string& installationFolder);

// Runs `body` and returns its exit status. `body` learns whether it has a console to write to.
int RunServiceHost(const std::function<int(bool withConsole)>& body);

}  // namespace ornika
