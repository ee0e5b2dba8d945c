// The server's TLS context: TLS 1.3 with the library's default suites, TLS 1.2 with ECDHE key
// exchange and AEAD ciphers only, key exchange over X25519, P-256 or P-384 in both, no renegotiation, session tickets
// for resumption, the certificate chain and private key from PEM files, and the application protocol (ALPN) chosen from
// the ones the server speaks.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace ornika {

// The context, or an error naming the file that could not be read or used (missing, not PEM,
// key not matching the certificate).
// ALPN: "h2" before "http/1.1"; a client that offers neither (or no ALPN at all) gets none,
// and speaks HTTP/1.1.
[[nodiscard]] Result<std::shared_ptr<boost::asio::ssl::context>> NewServerTLSContext(const std::string& certificateFile,
                                                                                     const std::string& keyFile);

// The TLS 1.2 cipher suites offered: forward secrecy (ECDHE) and authenticated encryption only.
inline constexpr const char* kTLS12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// The key exchange groups offered in TLS 1.2 and 1.3, the server's preference first.
inline constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384";

}  // namespace ornika
