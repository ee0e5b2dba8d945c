// The Windows service: StartServiceCtrlDispatcher when the service manager started the process
// (it fails at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT from a console, and the service
// then runs as a console program). The service's body runs on the dispatcher's thread inside the
// same guard as the main thread: a failure that nothing catches ends the process with status 2,
// and the service manager's recovery restarts it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>

#include "app/service_control.hpp"
#include "app/service_host.hpp"
#include "app/stop_requests.hpp"
#include "common/panic.hpp"

namespace ornika {
namespace {

// What the dispatcher's thread needs; set before the dispatcher starts, read by it.
struct Hosted {
  const std::function<int(bool)>* body = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::unique_ptr<ServiceControlHandler> handler;
  int exitCode = 0;
};
Hosted hosted;

DWORD WindowsState(ServiceState state) {
  switch (state) {
    case ServiceState::StartPending:
      return SERVICE_START_PENDING;
    case ServiceState::Running:
      return SERVICE_RUNNING;
    case ServiceState::StopPending:
      return SERVICE_STOP_PENDING;
    case ServiceState::Stopped:
      return SERVICE_STOPPED;
  }
  return SERVICE_STOPPED;
}

void ReportToManager(const ServiceStatus& status) {
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = WindowsState(status.state);
  s.dwControlsAccepted = status.acceptsStop ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  // A non-zero exit code tells the manager that the service failed (its recovery then applies).
  s.dwWin32ExitCode = status.exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  s.dwServiceSpecificExitCode = static_cast<DWORD>(status.exitCode);
  s.dwCheckPoint = status.checkPoint;
  s.dwWaitHint = static_cast<DWORD>(status.waitHint.count());
  ::SetServiceStatus(hosted.handle, &s);
}

ServiceControl ControlOf(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
      return ServiceControl::Stop;
    case SERVICE_CONTROL_SHUTDOWN:
      return ServiceControl::Shutdown;
    case SERVICE_CONTROL_INTERROGATE:
      return ServiceControl::Interrogate;
    default:
      return ServiceControl::Other;
  }
}

DWORD WINAPI ControlHandler(DWORD code, DWORD, LPVOID, LPVOID) {
  return hosted.handler->Handle(ControlOf(code)) ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  static wchar_t name[] = L"OrnikaConnector";
  hosted.handle = ::RegisterServiceCtrlHandlerExW(name, ControlHandler, nullptr);
  if (hosted.handle == nullptr) return;
  hosted.handler = std::make_unique<ServiceControlHandler>(
      ReportToManager, [](const std::string& reason) { StopRequests::Process().Request(reason); });
  hosted.handler->Starting();
  hosted.handler->Running();
  RunGuarded([] { hosted.exitCode = (*hosted.body)(false); });
  hosted.handler->Stopped(hosted.exitCode);
}

}  // namespace

int RunServiceHost(const std::function<int(bool withConsole)>& body) {
  hosted.body = &body;
  static wchar_t name[] = L"OrnikaConnector";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherW(table)) return hosted.exitCode;
  // Not started by the service manager: a console program.
  return body(true);
}

}  // namespace ornika
