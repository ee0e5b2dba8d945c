// One connection of the HTTPS server after its TLS handshake chose HTTP/2 ("h2" by ALPN): the
// bytes of the TLS stream pumped through the HTTP/2 session, each complete request dispatched as
// an HTTP/1.1 request is (dispatcher.hpp), its answer submitted on the connection's event loop. A
// stream the client resets, or the connection's end, cancels the requests still running and
// reports answers that can no longer be delivered to their undelivered hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/tls_stream.hpp"

namespace ornika {

struct ServerCore;

// Takes over `stream` (handshake done, on its event loop) and its entry `id` in the connection
// table, and serves it until the connection ends. Call on the stream's event loop. Returns what
// closes the connection (from any thread; nothing once it has ended).
std::function<void()> ServeHTTP2(const std::shared_ptr<ServerCore>& core, TLSStream stream, std::uint64_t id,
                                 std::string remoteAddr);

}  // namespace ornika
