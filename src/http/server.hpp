// The HTTPS server: TLS 1.2 (ECDHE with AEAD suites only) and 1.3, HTTP/1.1 with keep-alive and
// HTTP/2, chosen by ALPN. Every socket operation is asynchronous on a fixed set of I/O threads
// (one per CPU the process may use), so an idle or slow connection holds no thread. The handler
// says where each request runs: at once on its I/O thread when it cannot block, otherwise on a
// worker pool that grows with the requests in flight, so a handler that blocks holds back no
// other request; a handler may also defer its answer and give it later from any thread (a lock
// request waiting for its TSE). Each request must arrive, head and body, within the request
// deadline; oversized requests are answered 413 without reaching the handler. Open connections,
// requests in flight and the bytes of answers not yet sent are capped (see limits.hpp).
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
#include "http/request_handler.hpp"
#include "http/server_options.hpp"

namespace ornika {

// Counters for diagnostics and tests.
struct ServerStats {
  std::size_t openConnections = 0;
  std::size_t requestsInFlight = 0;
  std::size_t workerThreads = 0;
  std::size_t maxConnections = 0;  // 0: no cap
  std::size_t maxConnectionsPerAddress = 0;
  std::uint64_t acceptFailures = 0;
  std::size_t answerBytesHeld = 0;  // of the answer budget
};

class HTTPSServer {
 public:
  explicit HTTPSServer(RequestHandler handler, ServerOptions options = {});
  // Stops serving at once and waits until every handler has returned (see Stop).
  ~HTTPSServer();
  HTTPSServer(const HTTPSServer&) = delete;
  HTTPSServer& operator=(const HTTPSServer&) = delete;

  // Loads the certificate and key and binds the address (an empty host listens on all; port 0
  // picks a free one). Call once, before Serve or Start.
  [[nodiscard]] Result<void> Listen(const ListenAddress& address, const std::string& certificateFile,
                                    const std::string& keyFile);
  // The same for an address written "host:port" ("[IPv6]:port").
  [[nodiscard]] Result<void> Listen(const std::string& address, const std::string& certificateFile,
                                    const std::string& keyFile);
  // The bound port.
  [[nodiscard]] std::uint16_t Port() const;

  // Serves on the calling thread and the other I/O threads until Stop; failed accepts are
  // retried after a pause. Returns success after Stop; fails at once when not listening.
  [[nodiscard]] Result<void> Serve();
  // Serves as Serve does on a thread of its own; fails, starting nothing, when not listening.
  [[nodiscard]] Result<void> Start();
  // An orderly stop: stops accepting, closes connections that wait for a request, lets the
  // requests in flight finish and be answered for up to `grace`, then closes every connection
  // (a waiting lock request stops waiting) and waits until every handler has returned. Call
  // from a thread other than the I/O threads; later calls do nothing.
  void Stop(std::chrono::nanoseconds grace);
  void Stop() { Stop(std::chrono::nanoseconds::zero()); }

  // The event loops, one per I/O thread, and a task posted to each of them, which runs `task`
  // with the loop's number: a liveness probe, since a loop that is stuck never runs it.
  [[nodiscard]] std::size_t LoopCount() const;
  void PostToEachLoop(const std::function<void(std::size_t loop)>& task);

  // Connections being served right now.
  [[nodiscard]] std::size_t OpenConnections() const;
  [[nodiscard]] ServerStats Stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The platform's listen-and-serve operation, passed to StartOrnikaServer by the start-up: serves
// `handler` on the calling thread and returns only when listening or serving fails.
[[nodiscard]] Result<void> ListenAndServeTLS(const ListenAddress& address, const std::string& certificateFile,
                                             const std::string& keyFile, RequestHandler handler);

}  // namespace ornika
