// One request's way from its connection to its handler and back, the same for HTTP/1.1 and
// HTTP/2. The request handler resolves the request once, on the I/O thread that read it (where it
// runs, what serves it). A request that never waits is answered there and then; the others run on
// a worker, in their order and within the bound on requests in flight, and their answers come back
// to the connection's event loop, also when the handler gives its answer later from another
// thread (a lock request waiting for its TSE), unless the connection can send them from that
// thread without waking its loop. An answer whose client went away meanwhile goes to the
// handler's undelivered hook instead, on a worker.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "http/answer_budget.hpp"
#include "http/http_types.hpp"

namespace ornika {

struct ServerCore;

// A connection's side of the requests it hands on.
class DispatchTarget {
 public:
  DispatchTarget() = default;
  virtual ~DispatchTarget() = default;
  DispatchTarget(const DispatchTarget&) = delete;
  DispatchTarget& operator=(const DispatchTarget&) = delete;

  // For a request about to run on a worker: what tells it that its client went away.
  virtual std::stop_token CancellationOf(std::uint64_t request) = 0;
  // On the connection's event loop: the answer of `request`, which ran on a worker. Every such
  // request ends here once; with an empty answer (no undelivered hook) when its client went away
  // before it was answered.
  virtual void OnAnswer(std::uint64_t request, ResponseWriter w) = 0;
  // From a worker: the handler of a request failed, which ends the connection.
  virtual void OnHandlerFailed() = 0;
  // From the thread that has the answer of `request` (a worker): takes the answer, to send it from
  // there, when the connection can without its event loop; false, leaving `w` as it is, otherwise.
  // A connection that never can need not say so.
  virtual bool TryAnswerHere(std::uint64_t request, ResponseWriter& w) {
    static_cast<void>(request);
    static_cast<void>(w);
    return false;
  }
};

// Where a request is to be answered from.
struct DispatchOrigin {
  std::shared_ptr<DispatchTarget> connection;  // held until the answer is back
  boost::asio::any_io_executor loop;           // the connection's event loop
  std::shared_ptr<AnswerAccount> answers;      // the connection's share of the answer budget
  std::uint64_t request = 0;                   // its number on the connection (the HTTP/2 stream)
};

enum class Dispatched {
  Answered,  // at once, on this thread: the answer is in `answer` (also a 503 beyond the bound)
  OnWorker,  // the answer comes later, through OnAnswer
  Failed,    // the handler failed at once, with an error line: the connection ends
};

// Resolves `r`, read by the connection of `origin`, and runs it where it belongs. Call on the
// connection's event loop.
[[nodiscard]] Dispatched Dispatch(ServerCore& core, Request r, const DispatchOrigin& origin, ResponseWriter& answer);

// Runs the undelivered hook of `w`, if it has one. The hook may release a TSE's lock, which waits
// for an operation on that TSE: it runs on a worker, never on an I/O thread (inline only when no
// worker can be had). `holder` (the connection) is kept until the hook ran, so that the server
// counts the connection as open until then.
void RunUndeliveredHook(ServerCore& core, ResponseWriter w, std::shared_ptr<const void> holder);

}  // namespace ornika
