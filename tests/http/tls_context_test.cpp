/*
 * Checks which key exchange groups the context from NewServerTLSContext agrees to in TLS 1.2 and
 * 1.3. Handshake joins that context to a fresh client through a pair of memory buffers, so no
 * socket or thread is involved. The test runs it once for each row of a table and compares the
 * negotiated group with the expected one, where NID_undef stands for a handshake that must fail.
 */
#include "http/tls_context.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tls_fixture.hpp"

namespace ornika {
namespace {

struct HandshakeResult {
  bool done = false;
  int group = NID_undef;  // the key exchange group negotiated
};

// One handshake in memory between the server's context and a client limited to `version` and
// offering only `groups`.
HandshakeResult Handshake(SSL_CTX* serverContext, int version, const char* groups) {
  // A context made this way does not verify the peer unless told to, so the certificate needs no
  // authority known to the client.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> clientContext(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX_set_min_proto_version(clientContext.get(), version);
  SSL_CTX_set_max_proto_version(clientContext.get(), version);
  // If a name were refused, the client would keep its default groups and the case would test
  // something else, hence the check.
  EXPECT_EQ(SSL_CTX_set1_groups_list(clientContext.get(), groups), 1) << groups;
  std::unique_ptr<SSL, decltype(&SSL_free)> client(SSL_new(clientContext.get()), SSL_free);
  std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(serverContext), SSL_free);
  BIO* clientSide = nullptr;
  BIO* serverSide = nullptr;
  BIO_new_bio_pair(&clientSide, 0, &serverSide, 0);
  SSL_set_bio(client.get(), clientSide, clientSide);  // each SSL now owns its end
  SSL_set_bio(server.get(), serverSide, serverSide);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(server.get());
  // Neither side can block: each call goes as far as the bytes at hand allow and then returns, so
  // the two take turns. Their return values are ignored because wanting more input is normal here.
  // A refused handshake never finishes, and the bound of 20 rounds ends it.
  for (int round = 0; round < 20 && !(SSL_is_init_finished(client.get()) && SSL_is_init_finished(server.get()));
       ++round) {
    SSL_do_handshake(client.get());
    SSL_do_handshake(server.get());
  }
  HandshakeResult result;
  // Both sides must agree, since in TLS 1.3 the client finishes before the server has read its
  // last message.
  result.done = SSL_is_init_finished(server.get()) && SSL_is_init_finished(client.get());
  if (result.done) result.group = static_cast<int>(SSL_get_negotiated_group(server.get()));
  return result;
}

TEST(TLSContextTest, KeyExchangeOnlyOverTheOfferedCurves) {
  test::TLSFixture files;
  auto context = NewServerTLSContext(files.CertificatePath(), files.KeyPath());
  ASSERT_TRUE(context.has_value());
  struct Case {
    const char* name;
    int version;
    const char* clientGroups;
    int group;  // NID_undef: the handshake fails
  };
  // Where the client lists ffdhe8192 or P-384 first and still gets another group, the choice was
  // the server's.
  const std::vector<Case> cases = {
      {"TLS 1.3 ffdhe8192 only", TLS1_3_VERSION, "ffdhe8192", NID_undef},
      {"TLS 1.3 ffdhe2048 only", TLS1_3_VERSION, "ffdhe2048", NID_undef},
      {"TLS 1.3 X25519", TLS1_3_VERSION, "X25519", NID_X25519},
      {"TLS 1.3 P-256", TLS1_3_VERSION, "P-256", NID_X9_62_prime256v1},
      {"TLS 1.3 P-384", TLS1_3_VERSION, "P-384", NID_secp384r1},
      {"TLS 1.3 P-521 only", TLS1_3_VERSION, "P-521", NID_undef},
      {"TLS 1.3 ffdhe8192 before X25519", TLS1_3_VERSION, "ffdhe8192:X25519", NID_X25519},
      {"TLS 1.2 ffdhe8192 only", TLS1_2_VERSION, "ffdhe8192", NID_undef},
      // In TLS 1.2 a client must also offer the curve of the server's certificate (P-256).
      {"TLS 1.2 X25519 and P-256", TLS1_2_VERSION, "X25519:P-256", NID_X25519},
      {"TLS 1.2 P-256", TLS1_2_VERSION, "P-256", NID_X9_62_prime256v1},
      {"TLS 1.2 P-384 and P-256: the server's preference", TLS1_2_VERSION, "P-384:P-256", NID_X9_62_prime256v1},
      {"TLS 1.2 ffdhe8192 and P-256", TLS1_2_VERSION, "ffdhe8192:P-256", NID_X9_62_prime256v1},
      {"TLS 1.2 P-521 only", TLS1_2_VERSION, "P-521", NID_undef},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HandshakeResult result = Handshake((*context)->native_handle(), c.version, c.clientGroups);
    EXPECT_EQ(result.done, c.group != NID_undef);
    if (result.done) {
      EXPECT_EQ(result.group, c.group);
    }
  }
}

}  // namespace
}  // namespace ornika
