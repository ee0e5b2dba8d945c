#include "app/stoppable_listener.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>

namespace ornika {

namespace {

// Keeps the health's probes on the server's loops from listening until the server goes.
class LoopsOpenToProbes {
 public:
  LoopsOpenToProbes(ServiceHealth* health, HTTPSServer& server) : health_(health) {
    if (health_) {
      health_->Listening(server.LoopCount(),
                         [&server](const std::function<void(std::size_t)>& probe) { server.PostToEachLoop(probe); });
    }
  }
  ~LoopsOpenToProbes() {
    if (health_) health_->DetachLoops();
  }
  LoopsOpenToProbes(const LoopsOpenToProbes&) = delete;
  LoopsOpenToProbes& operator=(const LoopsOpenToProbes&) = delete;

 private:
  ServiceHealth* health_;
};

}  // namespace

Listener StoppableListener(ServerStopper& stopper, std::chrono::nanoseconds grace, ServiceHealth* health) {
  return [&stopper, grace, health](const ListenAddress& address, const std::string& certificateFile,
                                   const std::string& keyFile, RequestHandler handler) -> Result<void> {
    HTTPSServer server(std::move(handler));
    if (auto listening = server.Listen(address, certificateFile, keyFile); !listening) return listening;
    // A stop asked for before this point: the server never serves.
    if (!stopper.Attach([&server, grace] { server.Stop(grace); })) return {};
    const LoopsOpenToProbes probes(health, server);
    Result<void> served = server.Serve();
    // The stop may still wait for handlers: the server goes only once it has returned.
    stopper.Detach();
    return served;
  };
}

}  // namespace ornika
