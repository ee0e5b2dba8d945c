// Choosing the protocol of a TLS connection by ALPN: "h2" when the client offers it, otherwise
// "http/1.1". A client that offers neither, or no ALPN at all, is served HTTP/1.1.
#pragma once

#include <openssl/ssl.h>

namespace ornika {

// Installs the protocol choice on the server's TLS context (before connections use it).
void OfferHTTP2(SSL_CTX* context);

// Whether the finished handshake of `ssl` chose HTTP/2.
[[nodiscard]] bool NegotiatedHTTP2(const SSL* ssl);

}  // namespace ornika
