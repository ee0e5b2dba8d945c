/*
 * Runs the service's body directly as a console program, and refuses the Windows-only preparation.
 */
#include "app/service_host.hpp"

namespace ornika {

Result<void> PrepareWindowsService(const std::string&) {
  return std::unexpected(NewError("--prepare-windows-service: only on Windows"));
}

int RunServiceHost(const std::function<int(bool withConsole)>& body) { return body(true); }

}  // namespace ornika
