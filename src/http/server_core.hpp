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

}  // namespace ornika
