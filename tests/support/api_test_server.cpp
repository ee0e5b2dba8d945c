/*
 * Starts the whole API on a TLS server inside the test process and makes clients for it. The
 * constructor gives StartOrnikaServer a callback that creates, binds and starts the server and
 * keeps it in server_, where the port and the clients are later taken from.
 */
#include "support/api_test_server.hpp"

#include <stdexcept>

#include "api/routes.hpp"
#include "config/constants.hpp"

namespace ornika::test {

APITestServer::APITestServer(TSEDeviceList& connectedTSEs, std::string apiToken, std::string flavor,
                             ServerOptions options)
    : apiToken_(std::move(apiToken)) {
  // The listener starts the server in the background and returns at once; the router lives on
  // inside the handler the server holds.
  const Listener listener = [&](const ListenAddress&, const std::string& certificate, const std::string& key,
                                RequestHandler handler) -> Result<void> {
    // Held in the member because the server has to outlive both this callback and the constructor.
    server_ = std::make_unique<HTTPSServer>(std::move(handler), options);
    // Port 0 lets the system pick a free port, which Client reads back through Port().
    if (auto listening = server_->Listen("127.0.0.1:0", certificate, key); !listening) return listening;
    return server_->Start();
  };
  const auto found = SupportedFlavors.find(flavor);
  // An unknown flavour throws before any server has been created.
  if (found == SupportedFlavors.end()) throw std::runtime_error("starting the API server: no flavour " + flavor);
  const Result<void> started = StartOrnikaServer(connectedTSEs, listener, {.host = "127.0.0.1", .port = 0}, apiToken_,
                                                 tls_.CertificatePath(), tls_.KeyPath(), found->second);
  if (!started) throw std::runtime_error("starting the API server: " + started.error().Text());
}

APITestServer::~APITestServer() {
  if (server_) server_->Stop();
}

HTTPSClient APITestServer::Client(bool authenticated) const {
  HTTPSClient client("127.0.0.1", server_->Port());
  if (authenticated) client.SetBasicAuth(kAPIUser, apiToken_);
  return client;
}

}  // namespace ornika::test
