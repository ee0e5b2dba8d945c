#include "app/stoppable_listener.hpp"

#include <string>
#include <utility>

namespace ornika {

Listener StoppableListener(ServerStopper& stopper, std::chrono::nanoseconds grace) {
  return [&stopper, grace](const std::string& address, const std::string& certificateFile, const std::string& keyFile,
                           RequestHandler handler) -> Result<void> {
    HTTPSServer server(std::move(handler));
    if (auto listening = server.Listen(address, certificateFile, keyFile); !listening) return listening;
    // A stop asked for before this point: the server never serves.
    if (!stopper.Attach([&server, grace] { server.Stop(grace); })) return {};
    Result<void> served = server.Serve();
    // The stop may still wait for handlers: the server goes only once it has returned.
    stopper.Detach();
    return served;
  };
}

}  // namespace ornika
