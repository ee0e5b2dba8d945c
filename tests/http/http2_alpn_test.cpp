#include "http/http2_alpn.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "http/tls_context.hpp"
#include "support/tls_fixture.hpp"

namespace ornika {
namespace {

// One TLS handshake between a client offering `offered` (ALPN wire form; empty: no ALPN) and the
// server's context, in memory. Returns the protocol chosen ("" for none) and whether the server
// side reports HTTP/2.
std::pair<std::string, bool> Handshake(SSL_CTX* serverContext, const std::string& offered) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientContext(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(clientContext.get()), SSL_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(serverContext), SSL_free);
  if (!offered.empty()) {
    SSL_set_alpn_protos(client.get(), reinterpret_cast<const unsigned char*>(offered.data()),
                        static_cast<unsigned int>(offered.size()));
  }
  BIO* clientSide = nullptr;
  BIO* serverSide = nullptr;
  BIO_new_bio_pair(&clientSide, 0, &serverSide, 0);
  SSL_set_bio(client.get(), clientSide, clientSide);  // each SSL now owns its end
  SSL_set_bio(server.get(), serverSide, serverSide);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  for (int round = 0; round < 20 && !(SSL_is_init_finished(client.get()) && SSL_is_init_finished(server.get()));
       ++round) {
    SSL_do_handshake(client.get());
    SSL_do_handshake(server.get());
  }
  EXPECT_TRUE(SSL_is_init_finished(server.get()));
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(client.get(), &name, &length);
  return {std::string(reinterpret_cast<const char*>(name), length), NegotiatedHTTP2(server.get())};
}

TEST(HTTP2ALPNTest, ChoosesHTTP2OnlyWhereTheClientOffersIt) {
  test::TLSFixture files;
  auto context = NewServerTLSContext(files.CertificatePath(), files.KeyPath());
  ASSERT_TRUE(context.has_value());
  OfferHTTP2((*context)->native_handle());
  struct Case {
    const char* name;
    std::string offered;
    const char* chosen;
  };
  const std::vector<Case> cases = {
      {"h2 and http/1.1", std::string("\x08http/1.1\x02h2", 12), "h2"},     {"only h2", std::string("\x02h2", 3), "h2"},
      {"only http/1.1", std::string("\x08http/1.1", 9), "http/1.1"},        {"no ALPN", "", ""},
      {"only unknown protocols", std::string("\x06spdy/3\x03h2c", 11), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [chosen, http2] = Handshake((*context)->native_handle(), c.offered);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(http2, std::string(c.chosen) == "h2");
  }
}

}  // namespace
}  // namespace ornika
