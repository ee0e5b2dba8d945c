// The server's settings: deadlines, size caps, bounds on connections and requests in flight, the
// number of I/O threads and the answer budget, each defaulting to the transport's limit
// (limits.hpp). Fixed when the server is made.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "http/limits.hpp"

namespace ornika {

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

}  // namespace ornika
