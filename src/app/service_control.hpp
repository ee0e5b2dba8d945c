// What a service tells the Windows service manager, and what it does with the manager's
// controls, apart from the Windows calls themselves (service_host_windows_platform.cpp), so that
// it is tested on every system. STOP and SHUTDOWN ask the service to stop in order, as SIGTERM
// does on Linux; the manager is told that the stop is under way and how long it may take.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace ornika {

enum class ServiceState { StartPending, Running, StopPending, Stopped };
enum class ServiceControl { Stop, Shutdown, Interrogate, Other };

struct ServiceStatus {
  ServiceState state = ServiceState::StartPending;
  bool acceptsStop = false;  // STOP and SHUTDOWN are accepted
  int exitCode = 0;
  unsigned checkPoint = 0;  // raised at every report of the same pending state
  std::chrono::milliseconds waitHint{0};
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

class ServiceControlHandler {
 public:
  using Report = std::function<void(const ServiceStatus&)>;
  using RequestStop = std::function<void(const std::string& reason)>;

  // How long the manager is to wait for the orderly stop: the requests' grace and the release of
  // every TSE after it.
  static constexpr std::chrono::milliseconds kStopWaitHint{30000};
  static constexpr std::chrono::milliseconds kStartWaitHint{10000};

  ServiceControlHandler(Report report, RequestStop requestStop)
      : report_(std::move(report)), requestStop_(std::move(requestStop)) {}

  void Starting();
  void Running();
  // True when the control is handled; false for one that the service does not take.
  bool Handle(ServiceControl control);
  void Stopped(int exitCode);

  // The name a control is logged with ("SERVICE_CONTROL_STOP", "SERVICE_CONTROL_SHUTDOWN").
  static std::string ControlName(ServiceControl control);

 private:
  void ReportLocked();

  Report report_;
  RequestStop requestStop_;
  std::mutex mu_;  // guards status_; the manager's calls may come on any thread
  ServiceStatus status_;
};

}  // namespace ornika
