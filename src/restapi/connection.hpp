// One connection of the HTTPS server, served to its end on the calling thread: the TLS handshake,
// then request after request (HTTP/1.1 keep-alive) until the client closes, asks to close, sends
// something that is not HTTP, stalls past the request deadline, or the server stops.
//
// Every read and write runs asynchronously on the connection's own io_context, with the stream's
// expiry as its deadline: synchronous socket reads cannot be bounded in time.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "restapi/server.hpp"

namespace ornika {

using TLSStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// `stream` is connected and runs on `ioc`; `remoteAddr` is the peer as requests report it.
// Returns when the connection is over; the socket may still need closing.
void ServeConnection(boost::asio::io_context& ioc, TLSStream& stream, const std::string& remoteAddr,
                     const RequestHandler& handler, const ServerOptions& options, const std::atomic<bool>& stopping);

}  // namespace ornika
