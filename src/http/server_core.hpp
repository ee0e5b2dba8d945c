// What the server's connections share: the request handler and options, the worker pool that
// runs handlers, the table of open connections, and the throttles of the overload log lines.
// Connections hold it by shared pointer, so it outlives the last of them.
#pragma once

#include <atomic>
#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "http/answer_budget.hpp"
#include "http/connection_table.hpp"
#include "http/limits.hpp"
#include "http/log_throttle.hpp"
#include "http/problem.hpp"
#include "http/request_handler.hpp"
#include "http/server_options.hpp"
#include "http/worker_pool.hpp"

namespace ornika {

// The server's answer budget, which hands freed memory back once large answers are gone.
std::shared_ptr<AnswerBudget> NewAnswerBudget(const ServerOptions& o);

struct ServerCore {
  // `loops`: the event loops, each a shard of the connection table.
  ServerCore(RequestHandler h, const ServerOptions& o, std::size_t maxConnections, std::size_t maxPerAddress,
             std::size_t loops = 1)
      : handler(std::move(h)),
        options(o),
        workers(o.maxRequestsInFlight, o.workerIdleTime),
        connections(maxConnections, maxPerAddress, loops),
        answers(NewAnswerBudget(o)) {}

  const RequestHandler handler;
  const ServerOptions options;
  std::shared_ptr<boost::asio::ssl::context> tls;  // set by Listen, read-only afterwards
  WorkerPool workers;
  ConnectionTable connections;
  const std::shared_ptr<AnswerBudget> answers;  // each connection holds an account of it
  std::atomic<bool> stopping{false};            // no new requests: answers close their connections
  LogThrottle requestsRefusedLog{kOverloadLogInterval};
  LogThrottle connectionsRefusedLog{kOverloadLogInterval};
  LogThrottle acceptFailedLog{kOverloadLogInterval};
};

// Runs the core's handler for a request that came from `remoteAddr`, with no deadline: a handler
// may wait as long as it needs; the answer in the problem form when the request asked for it.
// False, with an error line, when the handler failed, which ends the connection.
bool RunHandler(const ServerCore& core, ResponseWriter& w, const Request& r, const std::string& remoteAddr);

// Runs `task` (the handler of `r`) on a worker as `placement` says; false when the bound on
// requests in flight refuses it. A request that the handler lets pass the bound is not refused.
bool StartOnWorker(ServerCore& core, const Request& r, Placement& placement, WorkerPool::Task task);

// The deferred answers of a request handled on a worker go to `deliver`, which the connection
// gives; when the handler answered at once (not deferred) it is delivered here.
template <class Deliver>
bool RunHandlerOnWorker(const ServerCore& core, const Request& r, const std::string& remoteAddr, Deliver deliver) {
  ResponseWriter w;
  // A deferred answer is finished as RunHandler finishes one given at once.
  w.AllowDefer([deliver, problemForm = AcceptsProblemForm(r.headers)](ResponseWriter answer) {
    FinishAnswer(answer, problemForm);
    deliver(std::move(answer));
  });
  if (!RunHandler(core, w, r, remoteAddr)) return false;
  if (!w.Deferred()) deliver(std::move(w));
  return true;
}

// The answer to a request from `remoteAddr` beyond the bound on requests in flight: 503 with
// Retry-After, and an error line at most once per throttle interval; in the problem form when the
// request asked for it.
ResponseWriter BusyAnswer(ServerCore& core, const std::string& remoteAddr, bool problemForm = false);

}  // namespace ornika
