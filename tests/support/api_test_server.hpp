// The whole REST API (StartOrnikaServer: the route table behind authentication and admission
// control, the recovery handler) served over TLS inside the test process, on an ephemeral port
// of 127.0.0.1, with a freshly generated certificate.
//
//   TSEDeviceList tses(factory);
//   test::APITestServer api(tses);                     // token "123456", flavour "Quandel"
//   test::HTTPSClient client = api.Client();           // Basic credentials already set
//   EXPECT_EQ(client.Get("/ornika/api/v1/tses").body, "[]\n");
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/server.hpp"
#include "support/https_client.hpp"
#include "support/tls_fixture.hpp"

namespace ornika {
class TSEDeviceList;
}

namespace ornika::test {

class APITestServer {
 public:
  // Throws std::runtime_error when the server cannot start.
  explicit APITestServer(TSEDeviceList& connectedTSEs, std::string apiToken = "123456", std::string flavor = "Quandel",
                         ServerOptions options = {});
  // Stops the server and waits until every handler has returned.
  ~APITestServer();
  APITestServer(const APITestServer&) = delete;
  APITestServer& operator=(const APITestServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const { return server_->Port(); }
  [[nodiscard]] HTTPSServer& Server() { return *server_; }
  // A client of this server, with the user "ornika" and the API token as credentials unless
  // `authenticated` is false.
  [[nodiscard]] HTTPSClient Client(bool authenticated = true) const;

 private:
  std::string apiToken_;
  TLSFixture tls_;
  std::unique_ptr<HTTPSServer> server_;
};

}  // namespace ornika::test
