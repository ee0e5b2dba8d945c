#include "http/tls_context.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include "common/format.hpp"
#include "common/system_error.hpp"
#include "http/http2_alpn.hpp"
#include "platform/file_system.hpp"

namespace ornika {
namespace {

namespace ssl = boost::asio::ssl;

// OpenSSL's process-wide state stays until the process ends. By default OpenSSL frees it, its
// locks among them, in an exit handler. The server's worker threads are detached (a pool may be
// destroyed by its own last task), and a worker may have written an answer through TLS itself:
// when such a thread ends while the main thread runs the exit handlers, OpenSSL's end-of-thread
// cleanup takes a lock that the exit handler is freeing. Without the exit handler nothing is
// freed under a thread that still runs; the system takes the memory back with the process. Only
// the library's first initialisation decides, hence before main (this file is linked wherever
// the server is).
[[maybe_unused]] const bool kTLSLibraryKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// A file that cannot be opened is reported as such rather than as a PEM parsing failure.
[[nodiscard]] Result<void> CheckReadable(const std::string& path) {
  auto file = platform::File::Open(path, platform::OpenMode::Read);
  if (!file) return std::unexpected(SystemError("open", path, file.error()));
  return {};
}

}  // namespace

Result<std::shared_ptr<ssl::context>> NewServerTLSContext(const std::string& certificateFile,
                                                          const std::string& keyFile) {
  // tls_server negotiates every version the library allows; only the floor is raised, so TLS 1.3
  // stays available.
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
    return std::unexpected(NewError("tls: cannot set the minimum protocol version"));
  }
  boost::system::error_code ec;
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_compression, ec);
  if (ec) return std::unexpected(NewError(fmt::format("tls: cannot set the context options: {}", ec.message())));
  SSL_CTX* native = ctx->native_handle();
  // Clients may not renegotiate; the server's own order of suites wins.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (SSL_CTX_set_cipher_list(native, kTLS12Ciphers) != 1) {
    return std::unexpected(NewError("tls: cannot set the TLS 1.2 cipher suites"));
  }
  // Finite-field groups cost the server a hundred times the CPU of an elliptic curve per
  // handshake, so a client could tie up a core with a few of them: only the curves are offered.
  if (SSL_CTX_set1_groups_list(native, kKeyExchangeGroups) != 1) {
    return std::unexpected(NewError("tls: cannot set the key exchange groups"));
  }
  // An idle connection gives its read and write buffers back. One session ticket per handshake
  // is enough for a client to resume (the library's default of two costs a write more).
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_num_tickets(native, 1);
  OfferHTTP2(native);

  if (auto readable = CheckReadable(certificateFile); !readable) return std::unexpected(readable.error());
  if (auto readable = CheckReadable(keyFile); !readable) return std::unexpected(readable.error());
  ctx->use_certificate_chain_file(certificateFile, ec);
  if (ec)
    return std::unexpected(
        NewError(fmt::format("tls: failed to load certificate {}: {}", certificateFile, ec.message())));
  ctx->use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec)
    return std::unexpected(NewError(fmt::format("tls: failed to load private key {}: {}", keyFile, ec.message())));
  if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
    return std::unexpected(
        NewError(fmt::format("tls: private key {} does not match certificate {}", keyFile, certificateFile)));
  }
  return ctx;
}

}  // namespace ornika
