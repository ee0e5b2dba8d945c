// The HTTPS server: TLS 1.2 and 1.3 with the certificate and key from PEM files, HTTP/1.1 with
// keep-alive, one thread per connection so that a handler that blocks (a lock request waiting
// for its TSE) holds back no other connection. Each request must arrive, head and body, within
// the request deadline; oversized requests are answered 413 without reaching the handler.
//
// Production: ListenAndServeTLS(address, certificate, key, handler) serves on the calling thread
// until serving fails. Tests: HTTPSServer with Listen on "127.0.0.1:0", Start, Port and Stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "restapi/http_types.hpp"
#include "restapi/limits.hpp"

namespace ornika {

// What the server calls for every request it has read in full (the router).
using RequestHandler = std::function<void(ResponseWriter&, const Request&)>;

// Listens on an address ("IP:port") and serves a handler over TLS with a PEM certificate file and
// key file; returns the error with which serving ended.
using Listener = std::function<Error(const std::string& address, const std::string& certificateFile,
                                     const std::string& keyFile, RequestHandler handler)>;

struct ServerOptions {
  std::chrono::nanoseconds requestDeadline = kRequestDeadline;
  std::size_t maxHeadBytes = kMaxRequestHeadBytes;
  std::uint64_t maxBodyBytes = kMaxRequestBodyBytes;
  std::chrono::nanoseconds tlsShutdownTimeout = kTLSShutdownTimeout;
  std::chrono::nanoseconds acceptRetryDelay = kAcceptRetryDelay;
};

class HTTPSServer {
 public:
  explicit HTTPSServer(RequestHandler handler, ServerOptions options = {});
  // Stops serving and waits for every connection thread (see Stop).
  ~HTTPSServer();
  HTTPSServer(const HTTPSServer&) = delete;
  HTTPSServer& operator=(const HTTPSServer&) = delete;

  // Loads the certificate and key and binds "address:port" ("[IPv6]:port"; an empty address
  // listens on all; port 0 picks a free one). Call once, before Serve or Start.
  Error Listen(const std::string& address, const std::string& certificateFile, const std::string& keyFile);
  // The bound port.
  [[nodiscard]] std::uint16_t Port() const;

  // Accepts and serves connections on the calling thread until Stop; failed accepts are logged
  // and retried after a pause. Returns null after Stop.
  Error Serve();
  // Runs Serve on a thread of its own.
  void Start();
  // Closes the listening socket, ends every connection (a connection inside its handler ends
  // when the handler returns) and waits until all connection threads have finished.
  void Stop();

  // Connections being served right now.
  [[nodiscard]] std::size_t OpenConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The platform's listen-and-serve operation, passed to StartOrnikaServer by the start-up: serves
// `handler` on the calling thread and returns only when listening or serving fails.
Error ListenAndServeTLS(const std::string& address, const std::string& certificateFile, const std::string& keyFile,
                        RequestHandler handler);

}  // namespace ornika
