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
#include <type_traits>

#include "common/error.hpp"
#include "http/http_types.hpp"
#include "http/limits.hpp"

namespace ornika {

// What the server calls for every request it has read in full (the router), and where it runs
// each request. Without `place` every request runs on a worker, in no order. `passesBound` tells
// of a request that the bound on requests in flight must not refuse (one of the session that holds
// its TSE, which would otherwise be starved by the requests waiting for that very session); it is
// asked only when the bound is reached.
struct RequestHandler {
  using Serve = std::function<void(ResponseWriter&, const Request&)>;
  using Place = std::function<Placement(const Request&)>;
  using BoundPass = std::function<bool(const Request&)>;

  RequestHandler() = default;
  // A plain function of (ResponseWriter&, const Request&): every request may wait.
  // NOLINTBEGIN(google-explicit-constructor): implicit, so that a plain function is a handler
  template <typename F>
  requires std::is_constructible_v<Serve, F> &&
      (!std::is_same_v<std::remove_cvref_t<F>, RequestHandler>)RequestHandler(F&& serve)
      : serve(std::forward<F>(serve)) {}
  // NOLINTEND(google-explicit-constructor)
  RequestHandler(Serve s, Place p, BoundPass b = {})
      : serve(std::move(s)), place(std::move(p)), passesBound(std::move(b)) {}

  void operator()(ResponseWriter& w, const Request& r) const { serve(w, r); }
  [[nodiscard]] Placement PlacementOf(const Request& r) const { return place ? place(r) : Placement{}; }
  [[nodiscard]] bool PassesBound(const Request& r) const { return passesBound && passesBound(r); }
  explicit operator bool() const { return static_cast<bool>(serve); }

  Serve serve;
  Place place;
  BoundPass passesBound;
};

// Listens on an address ("IP:port") and serves a handler over TLS with a PEM certificate file and
// key file; returns the error with which serving ended.
using Listener = std::function<Result<void>(const std::string& address, const std::string& certificateFile,
                                            const std::string& keyFile, RequestHandler handler)>;

struct ServerOptions {
  std::chrono::nanoseconds requestDeadline = kRequestDeadline;
  // An answer that makes no progress for this long ends its stream or connection.
  std::chrono::nanoseconds writeDeadline = kWriteDeadline;
  std::chrono::nanoseconds handshakeDeadline = kTLSHandshakeDeadline;
  std::size_t maxHeadBytes = kMaxRequestHeadBytes;
  std::uint64_t maxBodyBytes = kMaxRequestBodyBytes;
  std::chrono::nanoseconds tlsShutdownTimeout = kTLSShutdownTimeout;
  std::chrono::nanoseconds lingeringCloseTime = kLingeringCloseTime;
  std::chrono::nanoseconds acceptRetryDelay = kAcceptRetryDelay;
  std::size_t maxRequestsInFlight = kMaxRequestsInFlight;
  std::chrono::nanoseconds workerIdleTime = kWorkerIdleTime;
  // Caps of open connections, in total and per client address; 0: from the descriptor limit
  // (which Listen raises to the hard limit first).
  std::size_t maxConnections = 0;
  std::size_t maxConnectionsPerAddress = 0;
  unsigned ioThreads = 0;  // 0: one per CPU the process may use (affinity, CPU quota)
  // The answer budget (answer_budget.hpp): in all, per connection, and the wait for room.
  std::size_t answerBudgetBytes = kAnswerBudgetBytes;
  std::size_t answerBudgetPerConnectionBytes = kAnswerBudgetPerConnectionBytes;
  std::chrono::milliseconds answerBudgetWait = kAnswerBudgetWait;
};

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

  // Loads the certificate and key and binds "address:port" ("[IPv6]:port"; an empty address
  // listens on all; port 0 picks a free one). Call once, before Serve or Start.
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
[[nodiscard]] Result<void> ListenAndServeTLS(const std::string& address, const std::string& certificateFile,
                                             const std::string& keyFile, RequestHandler handler);

}  // namespace ornika
