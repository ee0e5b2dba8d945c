// The second half of the main routine: banner, registry, detection thread and HTTPS server, in
// this order. There is no orderly shutdown: the service runs until the process is stopped from
// outside or serving fails, which ends the process by a panic.
#include "app/service.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "app/banner.hpp"
#include "common/panic.hpp"
#include "config/constants.hpp"
#include "detect/stop_signal.hpp"
#include "detect/tse_detect.hpp"
#include "devices/tse_device_list.hpp"
#include "logging/logger.hpp"
#include "restapi/routes.hpp"
#include "restapi/server.hpp"
#include "worm/tse_context.hpp"

namespace ornika {
namespace {

// The pause between two detection passes.
constexpr std::chrono::nanoseconds mountpointPollingInterval = kTSERefreshTime;

// Opens TSEs through the TSE library, logging through the process-wide logger of the moment.
Result<std::unique_ptr<TSEContext>> OpenTSE(const std::string& mountpoint) { return NewWormContext(mountpoint, log); }

std::chrono::system_clock::time_point LocalNow() { return std::chrono::system_clock::now(); }

// What the detection thread shares with the request threads. The thread holds it for its whole
// life, so that when the main thread unwinds out of RunService (a panic on the way to the end of
// the process) the registry is not destroyed under the threads still using it.
struct SharedState {
  explicit SharedState(ContextFactory factory) : connectedTSEs(std::move(factory)) {}
  TSEDeviceList connectedTSEs;
  StopSignal quit;  // never raised: the loop runs until the process ends
};

void StartDetectionThread(const std::shared_ptr<SharedState>& shared, const Configuration& configuration) {
  std::thread([shared, mountRoot = configuration.LinuxMountRootDirectory,
               keepAliveInterval = configuration.TSEKeepAliveInterval] {
    RunGuarded([&] {
      StartTSEListener(shared->connectedTSEs, mountRoot, flavorName, shared->quit, mountpointPollingInterval,
                       LocalNow, keepAliveInterval);
    });
  }).detach();
}

}  // namespace

void RunService(const Configuration& configuration, const std::string& appInstallationPath,
                const std::string& targetOS) {
  PrintServerInformation(configuration, flavorName, targetOS);

  const auto shared = std::make_shared<SharedState>(OpenTSE);
  StartDetectionThread(shared, configuration);

  const std::string certificate = InstallationFilePath(appInstallationPath, kCertificateFileName, targetOS);
  const std::string key = InstallationFilePath(appInstallationPath, kKeyFileName, targetOS);
  const std::string listenAddress = configuration.IPAddress + ":" + configuration.Port;

  Error err = StartOrnikaServer(shared->connectedTSEs, ListenAndServeTLS, listenAddress, configuration.APIToken,
                                certificate, key, flavorName);
  // Serving ends only by failing; should the server ever return without an error, the process
  // must still not end as if all had gone well.
  if (!err) err = NewError("the HTTPS server stopped serving");
  PanicIfError(err);
}

}  // namespace ornika
