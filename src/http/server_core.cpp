#include "http/server_core.hpp"

#include <exception>
#include <string>

#include "http/freed_memory.hpp"
#include "http/limits.hpp"
#include "logging/logger.hpp"

namespace ornika {

std::shared_ptr<AnswerBudget> NewAnswerBudget(const ServerOptions& o) {
  AnswerBudget::Options options;
  options.totalBytes = o.answerBudgetBytes;
  options.perConnectionBytes = o.answerBudgetPerConnectionBytes;
  options.maxWait = o.answerBudgetWait;
  options.returnMemory = ReturnFreedMemory;
  return AnswerBudget::New(std::move(options));
}

bool RunHandler(const ServerCore& core, ResponseWriter& w, const Request& r, const std::string& remoteAddr) {
  try {
    core.handler(w, r);
    FinishAnswer(w, r.headers);
    return true;
  } catch (const std::exception& e) {
    log.Error("HTTPS server: connection from {} ended by a failure: {}", remoteAddr, e.what());
  } catch (...) {
    log.Error("HTTPS server: connection from {} ended by an unknown failure", remoteAddr);
  }
  return false;
}

bool StartOnWorker(ServerCore& core, const Request& r, Placement& placement, WorkerPool::Task task) {
  // Asked only at the bound, where it is cheap to spend the time of a lookup.
  const bool passes = core.workers.AtBound() && core.handler.PassesBound(r);
  return core.workers.TryRun(std::move(task), std::move(placement.orderKey), passes);
}

ResponseWriter BusyAnswer(ServerCore& core, const std::string& remoteAddr, bool problemForm) {
  if (const auto heldBack = core.requestsRefusedLog.Allow()) {
    log.Error("HTTPS server: {} requests in flight, the limit: answering 503 to {} ({} such events not logged before)",
              core.options.maxRequestsInFlight, remoteAddr, *heldBack);
  }
  ResponseWriter w;
  w.Header().Set("Retry-After", std::to_string(kRetryAfterSeconds));
  HTTPError(w, "Service Unavailable", 503);
  FinishAnswer(w, problemForm);
  return w;
}

}  // namespace ornika
