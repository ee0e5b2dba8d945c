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
// After windows.h.
#include <aclapi.h>

#include <memory>
#include <string>

#include "app/service_control.hpp"
#include "app/service_host.hpp"
#include "app/stop_requests.hpp"
#include "common/panic.hpp"
#include "platform/wide_text.hpp"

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

namespace {

// How the service manager restarts a failed service: after 5 s, each time; the count of failures
// starts again after a day without one.
constexpr DWORD kRestartDelayMs = 5000;
constexpr DWORD kFailureCountReset = 24 * 60 * 60;

Error WindowsError(const std::string& what, DWORD code) {
  return NewError(what + " failed with error " + std::to_string(code));
}

// Closes a service manager handle on every way out.
struct ServiceHandle {
  SC_HANDLE handle;
  ~ServiceHandle() {
    if (handle != nullptr) ::CloseServiceHandle(handle);
  }
};

Result<void> SetRecovery() {
  const ServiceHandle manager{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (manager.handle == nullptr) return std::unexpected(WindowsError("OpenSCManager", ::GetLastError()));
  const ServiceHandle service{
      ::OpenServiceW(manager.handle, L"OrnikaConnector", SERVICE_CHANGE_CONFIG | SERVICE_START)};
  if (service.handle == nullptr) return std::unexpected(WindowsError("OpenService OrnikaConnector", ::GetLastError()));
  SC_ACTION actions[3] = {
      {SC_ACTION_RESTART, kRestartDelayMs}, {SC_ACTION_RESTART, kRestartDelayMs}, {SC_ACTION_RESTART, kRestartDelayMs}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureCountReset;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return std::unexpected(WindowsError("ChangeServiceConfig2 (recovery)", ::GetLastError()));
  }
  // Also when the service ends by itself with a failure status, not only when it crashes.
  SERVICE_FAILURE_ACTIONS_FLAG flag{TRUE};
  ::ChangeServiceConfig2W(service.handle, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag);
  return {};
}

// A well-known account's SID in a buffer of its own.
struct WellKnownSid {
  explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    valid = ::CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
  }
  PSID Get() { return bytes; }
  alignas(8) unsigned char bytes[SECURITY_MAX_SID_SIZE] = {};
  bool valid = false;
};

// The folder and everything in it for the system, the administrators and the local service
// account alone, not inherited from C:\ (where every user may read).
Result<void> RestrictFolder(const std::string& folder) {
  WellKnownSid system(WinLocalSystemSid), administrators(WinBuiltinAdministratorsSid), service(WinLocalServiceSid);
  if (!system.valid || !administrators.valid || !service.valid) {
    return std::unexpected(WindowsError("CreateWellKnownSid", ::GetLastError()));
  }
  EXPLICIT_ACCESSW entries[3] = {};
  PSID sids[3] = {system.Get(), administrators.Get(), service.Get()};
  for (int i = 0; i < 3; ++i) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
  }
  PACL acl = nullptr;
  if (const DWORD made = ::SetEntriesInAclW(3, entries, nullptr, &acl); made != ERROR_SUCCESS) {
    return std::unexpected(WindowsError("SetEntriesInAcl", made));
  }
  auto wide = platform::WideFromUTF8(folder);
  if (!wide) {
    ::LocalFree(acl);
    return std::unexpected(NewError("the installation folder's name is not UTF-8"));
  }
  const DWORD set = ::SetNamedSecurityInfoW(wide->data(), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                            nullptr, acl, nullptr);
  ::LocalFree(acl);
  if (set != ERROR_SUCCESS) return std::unexpected(WindowsError("SetNamedSecurityInfo " + folder, set));
  return {};
}

}  // namespace

Result<void> PrepareWindowsService(const std::string& installationFolder) {
  if (auto restricted = RestrictFolder(installationFolder); !restricted) return restricted;
  return SetRecovery();
}

int RunServiceHost(const std::function<int(bool withConsole)>& body) {
  hosted.body = &body;
  static wchar_t name[] = L"OrnikaConnector";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (::StartServiceCtrlDispatcherW(table)) return hosted.exitCode;
  // Not started by the service manager: a console program.
  return body(true);
}

}  // namespace ornika
