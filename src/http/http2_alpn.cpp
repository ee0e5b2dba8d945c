#include "http/http2_alpn.hpp"

#include <string_view>

namespace ornika {
namespace {

// Our protocols in order of preference, in ALPN's wire form (length-prefixed names).
constexpr unsigned char kProtocols[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* offered,
                   unsigned int offeredLength, void*) {
  unsigned char* chosen = nullptr;
  // Walks our list in order and takes the first protocol the client offers.
  if (SSL_select_next_proto(&chosen, outLength, kProtocols, sizeof kProtocols, offered, offeredLength) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;  // nothing in common: go on without ALPN, as HTTP/1.1
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

void OfferHTTP2(SSL_CTX* context) { SSL_CTX_set_alpn_select_cb(context, SelectProtocol, nullptr); }

bool NegotiatedHTTP2(const SSL* ssl) {
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl, &name, &length);
  return std::string_view(reinterpret_cast<const char*>(name), length) == "h2";
}

}  // namespace ornika
