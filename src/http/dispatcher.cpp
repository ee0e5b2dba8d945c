#include "http/dispatcher.hpp"

#include <boost/asio/post.hpp>
#include <exception>
#include <string>
#include <utility>

#include "http/limits.hpp"
#include "http/problem.hpp"
#include "http/resolution.hpp"
#include "http/server_core.hpp"
#include "logging/logger.hpp"

namespace ornika {
namespace {

// A request on its way to a worker, with what it was resolved to.
struct Job {
  Job(ServerCore& c, const DispatchOrigin& o, Request r, Resolution resolved)
      : core(c), origin(o), request(std::move(r)), resolution(std::move(resolved)) {}
  ServerCore& core;
  const DispatchOrigin origin;
  Request request;
  Resolution resolution;
  std::string orderKey;    // none: run in no order
  bool leftOrder = false;  // by its handler, on the worker
};

// The way back of one answer: to the connection's event loop, from any thread. An answer whose
// client went away meanwhile is dropped here, at once, rather than carried to the event loop; a
// handler that handed something out takes it back.
struct WayBack {
  std::shared_ptr<DispatchTarget> connection;
  boost::asio::any_io_executor loop;
  std::uint64_t request;
  std::stop_token clientGone;

  // `mayAnswerHere`: whether the connection may send the answer from this thread, which spares its
  // loop a wake-up. Not for a worker with requests of its order waiting behind this one: its time
  // is theirs, and the loop sends the answer meanwhile.
  void Send(ResponseWriter w, bool mayAnswerHere = true) const {
    if (clientGone.stop_requested()) {
      w.Undelivered();
      w = ResponseWriter();
    } else if (mayAnswerHere && connection->TryAnswerHere(request, w)) {
      return;  // sent from here: no wake-up of the connection's loop
    }
    boost::asio::post(loop, [connection = connection, request = request, w = std::move(w)]() mutable {
      connection->OnAnswer(request, std::move(w));
    });
  }
};

// Runs the handler as resolved, with no deadline: a handler may wait as long as it needs; the
// answer in the problem form when the request asked for it. False, with an error line, when the
// handler failed, which ends the connection.
bool RunHandler(const ServerCore& core, ResponseWriter& w, const Request& r, const Resolution& resolved) {
  try {
    core.handler.Run(w, r, resolved);
    FinishAnswer(w, r.headers);
    return true;
  } catch (const std::exception& e) {
    log.Error("HTTPS server: connection from {} ended by a failure: {}", r.remoteAddr, e.what());
  } catch (...) {
    log.Error("HTTPS server: connection from {} ended by an unknown failure", r.remoteAddr);
  }
  return false;
}

// On a worker. The answer comes when the handler returns, or later, from any thread, when the
// handler deferred it.
void RunOnWorker(const Job& job) {
  const Request& r = job.request;
  const WayBack back{job.origin.connection, job.origin.loop, job.origin.request, r.clientGone};
  // A request whose client went away while it waited for its worker is never run.
  if (r.clientGone.stop_requested()) {
    back.Send(ResponseWriter());
    return;
  }
  ResponseWriter w;
  // A deferred answer is finished as one given at once.
  w.AllowDefer([back, problemForm = AcceptsProblemForm(r.headers)](ResponseWriter answer) {
    FinishAnswer(answer, problemForm);
    back.Send(std::move(answer));
  });
  if (!RunHandler(job.core, w, r, job.resolution)) {
    job.origin.connection->OnHandlerFailed();
    return;
  }
  if (!w.Deferred()) back.Send(std::move(w), !job.core.workers.Waiting(job.orderKey));
}

// The answer to a request beyond the bound on requests in flight: 503 with Retry-After, and an
// error line at most once per throttle interval; in the problem form when the request asked for it.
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

}  // namespace

Dispatched Dispatch(ServerCore& core, Request r, const DispatchOrigin& origin, ResponseWriter& answer) {
  Resolution resolved = core.handler.ResolutionOf(r);
  if (!resolved.placement.onWorker) {
    // Answered at once, here on the I/O thread; it has nothing to give up when the client goes.
    return RunHandler(core, answer, r, resolved) ? Dispatched::Answered : Dispatched::Failed;
  }
  r.clientGone = origin.connection->CancellationOf(origin.request);
  r.answers = origin.answers;
  const auto job = std::make_shared<Job>(core, origin, std::move(r), std::move(resolved));
  if (!job->resolution.placement.orderKey.empty()) {
    job->orderKey = job->resolution.placement.orderKey;
    job->request.leaveOrder = [raw = job.get()] {
      if (std::exchange(raw->leftOrder, true)) return;
      raw->core.workers.LeaveOrder(raw->orderKey);
    };
  }
  // Asked only at the bound, where it is cheap to spend the time of a lookup.
  const bool passes = core.workers.AtBound() && core.handler.PassesBound(job->request, job->resolution);
  if (!core.workers.TryRun([job] { RunOnWorker(*job); }, std::move(job->resolution.placement.orderKey), passes)) {
    answer = BusyAnswer(core, job->request.remoteAddr, AcceptsProblemForm(job->request.headers));
    return Dispatched::Answered;
  }
  return Dispatched::OnWorker;
}

void RunUndeliveredHook(ServerCore& core, ResponseWriter w, std::shared_ptr<const void> holder) {
  if (!w.HasUndeliveredHook()) return;
  auto shared = std::make_shared<ResponseWriter>(std::move(w));
  if (!core.workers.TryRun([holder = std::move(holder), shared] { shared->Undelivered(); })) shared->Undelivered();
}

}  // namespace ornika
