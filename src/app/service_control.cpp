/*
 * Holds the service's current status and passes it to the report callback at each transition,
 * still under the mutex, so that reports leave in the order of the changes. The callback must
 * therefore not call a method here that locks. The first stop control also runs the stop request,
 * after the lock is released.
 */
#include "app/service_control.hpp"

namespace ornika {

void ServiceControlHandler::Starting() {
  std::lock_guard lock(mu_);
  status_ = ServiceStatus{ServiceState::StartPending, false, 0, 1, kStartWaitHint};
  ReportLocked();
}

void ServiceControlHandler::Running() {
  std::lock_guard lock(mu_);
  if (status_.state != ServiceState::StartPending) return;  // a stop came first
  status_ = ServiceStatus{ServiceState::Running, true, 0, 0, std::chrono::milliseconds{0}};
  ReportLocked();
}

bool ServiceControlHandler::Handle(ServiceControl control) {
  switch (control) {
    case ServiceControl::Stop:
    case ServiceControl::Shutdown: {
      bool first = false;
      {
        std::lock_guard lock(mu_);
        // A late control must not turn the final state back into a pending one.
        if (status_.state == ServiceState::Stopped) return true;
        first = status_.state != ServiceState::StopPending;
        // The first stop reports check point 1, a second one 2 and so on, without asking for the
        // stop again. A stop that arrives while still starting counts as the first too.
        status_ = ServiceStatus{ServiceState::StopPending, false, 0, first ? 1 : status_.checkPoint + 1, kStopWaitHint};
        ReportLocked();
      }
      // Outside the lock: the stop may log and wake the server, and report nothing itself.
      if (first) requestStop_(ControlName(control));
      return true;
    }
    case ServiceControl::Interrogate: {
      std::lock_guard lock(mu_);
      // Repeats the last status as it is; the check point is not raised.
      ReportLocked();
      return true;
    }
    case ServiceControl::Other:
      break;
  }
  return false;
}

void ServiceControlHandler::Stopped(int exitCode) {
  std::lock_guard lock(mu_);
  status_ = ServiceStatus{ServiceState::Stopped, false, exitCode, 0, std::chrono::milliseconds{0}};
  ReportLocked();
}

std::string ServiceControlHandler::ControlName(ServiceControl control) {
  switch (control) {
    case ServiceControl::Stop:
      return "SERVICE_CONTROL_STOP";
    case ServiceControl::Shutdown:
      return "SERVICE_CONTROL_SHUTDOWN";
    case ServiceControl::Interrogate:
      return "SERVICE_CONTROL_INTERROGATE";
    case ServiceControl::Other:
      break;
  }
  return "service control";
}

void ServiceControlHandler::ReportLocked() { report_(status_); }

}  // namespace ornika
