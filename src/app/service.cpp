// The second half of the main routine: banner, registry, detection thread and HTTPS server, in
// this order, and then the orderly stop. The service serves until a termination signal (SIGTERM,
// SIGINT) or the Windows service manager (STOP, SHUTDOWN) asks it to stop or serving fails; a
// failure ends the process by a panic. The stop: no new connections, requests in progress get up to
// kStopGrace, the detection loop ends (its pass between two TSEs, asked at once), every TSE's
// context is freed through the library, and a last log line is written. All of it within
// kStopLimit: a TSE call that has not returned by then is left behind, logged, and the process ends
// without waiting for it.
#include "app/service.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "api/routes.hpp"
#include "app/banner.hpp"
#include "app/server_stopper.hpp"
#include "app/service_health.hpp"
#include "app/service_notifier.hpp"
#include "app/stop_deadline.hpp"
#include "app/stop_requests.hpp"
#include "app/stoppable_listener.hpp"
#include "app/termination_signals.hpp"
#include "common/format.hpp"
#include "common/panic.hpp"
#include "config/limits.hpp"
#include "detect/tse_detect.hpp"
#include "devices/token_marks.hpp"
#include "devices/tse_device_list.hpp"
#include "logging/logger.hpp"
#include "worm/tse_context.hpp"

namespace ornika {
namespace {

// Opens TSEs through the TSE library, logging through the process-wide logger of the moment.
Result<std::unique_ptr<TSEContext>> OpenTSE(const std::string& mountpoint) { return NewWormContext(mountpoint, log); }

std::chrono::system_clock::time_point LocalNow() { return std::chrono::system_clock::now(); }

// What the detection thread shares with the request threads. Shared ownership keeps the registry
// alive for as long as any of them still uses it, whichever way the main thread leaves.
struct SharedState {
  explicit SharedState(ContextFactory factory) : connectedTSEs(std::move(factory)) {}
  TSEDeviceList connectedTSEs;
};

// The detection loop on a thread of its own, from construction until Stop or destruction.
class DetectionThread {
 public:
  // `health` must outlive the thread.
  DetectionThread(std::shared_ptr<SharedState> shared, const ServiceSettings& settings, ServiceHealth& health)
      : shared_(std::move(shared)),
        thread_([shared = shared_, mountRoot = settings.configuration.LinuxMountRootDirectory,
                 identifiers = settings.flavor.supportedCustomizationIdentifiers,
                 keepAliveInterval = settings.configuration.TSEKeepAliveInterval,
                 &health](const std::stop_token& quit) {
          RunGuarded([&] {
            StartTSEListener(shared->connectedTSEs, mountRoot, identifiers, quit, mountpointPollingInterval, LocalNow,
                             keepAliveInterval, log, [&health](DetectionStep step) {
                               if (step == DetectionStep::PassBegins) {
                                 health.DetectionPassBegins();
                               } else {
                                 health.DetectionPassEnded();
                               }
                             });
          });
        }) {}
  ~DetectionThread() { Stop(); }
  DetectionThread(const DetectionThread&) = delete;
  DetectionThread& operator=(const DetectionThread&) = delete;

  // Asks the loop to end: a pass that runs stops before its next TSE.
  void RequestStop() { thread_.request_stop(); }
  // Ends the loop and waits for the thread.
  void Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::shared_ptr<SharedState> shared_;
  std::jthread thread_;  // its stop is requested by Stop, or on destruction (a panic's unwinding)
};

// Removes every connected TSE, each removal freeing its context through the library. Runs when
// nothing else uses the registry any more: no request, no detection pass.
void FreeEveryTSE(TSEDeviceList& connectedTSEs) {
  for (const std::string& mountpoint : connectedTSEs.GetTSEMountpoints()) connectedTSEs.RemoveTSE(mountpoint);
}

}  // namespace

void RunService(const ServiceSettings& settings) {
  PrintServerInformation(settings.configuration, settings.flavorName, settings.targetOS);

  // Tells a service manager (systemd) when the service is ready, alive and stopping.
  ServiceHealth health(NewServiceManagerNotifier(std::getenv("NOTIFY_SOCKET")),
                       WatchdogInterval(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), CurrentProcessId()));
  const WatchdogThread watchdog(health);

  const auto shared = std::make_shared<SharedState>(OpenTSE);
  // A token handed out before a restart never names a session after it.
  shared->connectedTSEs.KeepTokensIn(std::make_shared<TokenMarks>(settings.appInstallationPath));
  DetectionThread detection(shared, settings, health);

  // What the stop waits for now, for the line that says what was left behind.
  std::atomic<const char*> stopStage{"the requests in progress"};
  const std::string stoppedLine = "Stopped " + settings.flavor.oemString;
  StopDeadline deadline(kStopLimit, [&stopStage, &stoppedLine] {
    log.Warn("Stop: after {} a TSE call still holds up {}: left behind, and the TSEs not freed",
             ShortDuration(kStopLimit), stopStage.load());
    log.Info("{}", stoppedLine);
    // Threads are still inside the TSE library: nothing may be torn down under them.
    std::_Exit(0);
  });
  ServerStopper stopper;
  // A termination signal, or the Windows service manager's STOP or SHUTDOWN; the first of them
  // stops the service.
  std::once_flag stopOnce;
  const auto stop = [&stopper, &health, &detection, &deadline, &stopOnce](const std::string& reason) {
    std::call_once(stopOnce, [&] {
      deadline.Arm();
      health.Stopping();
      log.Info("Stopping on {}: no new connections, requests in progress have up to {}", reason,
               ShortDuration(kStopGrace));
      detection.RequestStop();
      stopper.RequestStop();
    });
  };
  const TerminationSignals signals(stop);
  const auto stopRequests = StopRequests::Process().Register(stop);

  Result<void> served =
      StartOrnikaServer(shared->connectedTSEs, StoppableListener(stopper, kStopGrace, &health), settings.listenAddress,
                        settings.configuration.APIToken, settings.certificatePath, settings.keyPath, settings.flavor);
  // Serving ends without an error only when a stop was asked for; otherwise the process must not
  // end as if all had gone well.
  if (served && !stopper.StopRequested()) served = std::unexpected(NewError("the HTTPS server stopped serving"));
  PanicIfError(served);

  log.Info("HTTPS server stopped");
  stopStage = "the detection pass";
  detection.Stop();
  stopStage = "the releases of the TSEs";
  FreeEveryTSE(shared->connectedTSEs);
  if (deadline.Disarm()) log.Info("{}", stoppedLine);
}

}  // namespace ornika
