// One connection of the HTTPS server, from the accepted socket to its close: admission against
// the connection caps, the TLS handshake (within its deadline), then HTTP/1.1 request after
// request (keep-alive, pipelining) until the client closes, asks to close, sends something that
// is not HTTP, stalls past the request deadline, or the server stops.
//
// Everything runs asynchronously on the connection's event loop (one I/O thread); a request is
// handed to the dispatcher (dispatcher.hpp), which answers it there or runs it on a worker. A
// worker with a small keep-alive answer may write it itself, under the connection's lock and
// without waiting, when the loop is not using the connection (TryAnswerHere), which spares the
// loop a wake-up; what the socket does not take at once goes on on the loop. While
// it runs, the connection goes on reading, so that a client that goes away is noticed at once:
// the request's cancellation is requested, and an answer that can no longer be delivered is
// reported to the handler's undelivered hook.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>

namespace ornika {

struct ServerCore;

// Serves `socket`, accepted from `peer`, whose executor is the event loop number `loop` (one I/O
// thread), until the connection ends.
void ServeConnection(const std::shared_ptr<ServerCore>& core, boost::asio::ip::tcp::socket socket,
                     const boost::asio::ip::tcp::endpoint& peer, std::size_t loop);

}  // namespace ornika
