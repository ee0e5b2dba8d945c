#include "restapi/tls_context.hpp"

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include "common/format.hpp"

namespace ornika {
namespace {

namespace ssl = boost::asio::ssl;

// A file that cannot be opened is reported as such rather than as a PEM parsing failure.
Error CheckReadable(const std::string& path) {
  std::ifstream file(path);
  if (!file) return NewError(Sprintf("open %s: %s", path, std::strerror(errno)));
  return nullptr;
}

// ALPN protocol lists in their wire form (each name preceded by its length), most preferred first.
constexpr std::string_view kHTTP11Only = "\x08http/1.1";
constexpr std::string_view kHTTP2AndHTTP11 = "\x02h2\x08http/1.1";

// Picks the server's most preferred protocol that the client offers; `arg` is the server's list.
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                   void* arg) {
  const auto* server = static_cast<const std::string_view*>(arg);
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, outlen, reinterpret_cast<const unsigned char*>(server->data()),  // NOLINT: C API
                            static_cast<unsigned>(server->size()), in, inlen) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> NewServerTLSContext(const std::string& certificateFile,
                                                         const std::string& keyFile, bool offerHTTP2) {
  // tls_server negotiates every version the library allows; only the floor is raised, so TLS 1.3
  // stays available.
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
    return std::unexpected(NewError("tls: cannot set the minimum protocol version"));
  }
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
  SSL_CTX* native = ctx->native_handle();
  // Clients may not renegotiate; the server's own order of suites wins.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(native, kTLS12Ciphers) != 1) {
    return std::unexpected(NewError("tls: cannot set the TLS 1.2 cipher suites"));
  }
  // An idle connection gives its read and write buffers back. One session ticket per handshake
  // is enough for a client to resume (the library's default of two costs a write more).
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_num_tickets(native, 1);
  static constexpr std::string_view http11Only = kHTTP11Only;
  static constexpr std::string_view http2AndHTTP11 = kHTTP2AndHTTP11;
  SSL_CTX_set_alpn_select_cb(native, SelectProtocol,
                             const_cast<std::string_view*>(offerHTTP2 ? &http2AndHTTP11 : &http11Only));  // NOLINT: C API

  if (auto err = CheckReadable(certificateFile)) return std::unexpected(err);
  if (auto err = CheckReadable(keyFile)) return std::unexpected(err);
  boost::system::error_code ec;
  ctx->use_certificate_chain_file(certificateFile, ec);
  if (ec) return std::unexpected(NewError(Sprintf("tls: failed to load certificate %s: %s", certificateFile, ec.message())));
  ctx->use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) return std::unexpected(NewError(Sprintf("tls: failed to load private key %s: %s", keyFile, ec.message())));
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
    return std::unexpected(NewError(Sprintf("tls: private key %s does not match certificate %s", keyFile, certificateFile)));
  }
  return ctx;
}

}  // namespace ornika
