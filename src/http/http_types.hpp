// The request and response as handlers see them: plain values, no sockets, no TLS, so that
// routing, authentication and every endpoint handler are tested without a network. Header
// fields and the answer are Beast's own types, which both connections serialise from.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/answer_budget.hpp"
#include "http/problem.hpp"

namespace ornika {

// Beast's header fields, with the accessors that handlers use. Names compare without regard to
// letter case; fields keep the order in which they were added.
class HeaderFields : public boost::beast::http::fields {
 public:
  // The first value of the field, or the empty text.
  [[nodiscard]] std::string Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const { return count(name) != 0; }
  // Replaces every value of the field.
  void Set(std::string_view name, std::string_view value) { set(name, value); }
  void Add(std::string_view name, std::string_view value) { insert(name, value); }
};

struct Request {
  std::string method;    // "GET", "POST", ...
  std::string target;    // the URL as received: path and query, still encoded
  std::string path;      // the decoded path
  std::string rawQuery;  // the query after '?', still encoded ("" when none)
  HeaderFields headers;
  std::string body;
  std::string remoteAddr;  // "address:port", IPv6 as "[address]:port"
  // Requested by the server when the client can no longer receive the answer (the connection
  // closed, or the HTTP/2 stream was reset); a handler that waits gives up then. The default is
  // never requested.
  std::stop_token clientGone;
  // The connection's share of the answer budget; none (no bound) for requests made by hand.
  std::shared_ptr<AnswerAccount> answers;
  // Set by the server for a request that runs in an order (the requests for one TSE, one after
  // another): called by its handler, on its thread, when it is about to wait for long (a penalty),
  // it lets the requests queued behind it go on without it. Empty otherwise.
  std::function<void()> leaveOrder;

  // The first value of a query parameter (decoded), or nullopt when absent.
  [[nodiscard]] std::optional<std::string> QueryValue(std::string_view name) const;
};

class DeferredAnswer;

// A handler answers through this; the server sends what it holds once the handler returns,
// unless the handler deferred the answer (Defer) to give it later.
class ResponseWriter {
 public:
  // The answer: status, fields and body. The connections add what belongs to the protocol
  // (version, Date, Content-Length, connection handling) when they send it.
  using Message = boost::beast::http::response<boost::beast::http::string_body, HeaderFields>;

  HeaderFields& Header() { return message_; }
  // The first call fixes the status; later calls are ignored.
  void WriteHeader(int status);
  // Appends to the body; fixes status 200 if none was written.
  void Write(std::string_view data);
  // The same, taking the text over without a copy while the body is still empty.
  void WriteBody(std::string data);

  [[nodiscard]] int Status() const { return static_cast<int>(message_.result_int()); }
  [[nodiscard]] bool HeaderWritten() const { return headerWritten_; }
  [[nodiscard]] const HeaderFields& Headers() const { return message_; }
  [[nodiscard]] const std::string& Body() const { return message_.body(); }
  [[nodiscard]] Message& Answer() { return message_; }
  [[nodiscard]] const Message& Answer() const { return message_; }

  // What to do when the answer cannot be delivered (the client went away before or while it
  // was sent): a handler that handed the client something in its answer (a lock) takes it back.
  void OnUndelivered(std::function<void()> hook) { undelivered_ = std::move(hook); }
  // The server's side: runs the hook, at most once.
  void Undelivered();
  [[nodiscard]] bool HasUndeliveredHook() const { return static_cast<bool>(undelivered_); }

  // The kind of error the answer is, for its problem form (problem.hpp); set by HTTPError.
  void SetProblem(ProblemRecord problem) { problem_ = problem; }
  [[nodiscard]] const ProblemRecord& Problem() const { return problem_; }
  // Where a deferred answer goes: the server sends it on the request's connection.
  using Sink = std::function<void(ResponseWriter)>;
  // The server's side, before the handler runs: the handler may answer later, through `sink`.
  void AllowDefer(Sink sink) { sink_ = std::move(sink); }
  [[nodiscard]] bool CanDefer() const { return static_cast<bool>(sink_); }
  // The handler's side, when the server allows it: the answer comes later, from any thread,
  // through the returned object, which starts with what this writer holds (the fields set so
  // far). The server then sends nothing for this writer when the handler returns.
  [[nodiscard]] DeferredAnswer Defer();
  [[nodiscard]] bool Deferred() const { return deferred_; }

  // The answer budget this answer holds: it goes with the answer (and any copy of it) until the
  // answer has been handed to the socket or dropped.
  void HoldBudget(AnswerReservation reservation);
  [[nodiscard]] std::shared_ptr<AnswerReservation> TakeBudget() { return std::move(budget_); }
  [[nodiscard]] std::size_t BudgetHeld() const { return budget_ ? budget_->Bytes() : 0; }

 private:
  std::shared_ptr<AnswerReservation> budget_;  // given back after the body it stands for is gone
  Message message_;                            // status 200 until a status is written
  ProblemRecord problem_;
  bool headerWritten_ = false;
  bool deferred_ = false;
  std::function<void()> undelivered_;
  Sink sink_;
};

// An answer given after the handler returned: a lock request that waits for its TSE holds no
// thread meanwhile. Sent once; one that goes away unsent sends itself as 500 with an empty
// body, so that no request is left without an answer.
class DeferredAnswer {
 public:
  DeferredAnswer() = default;
  DeferredAnswer(ResponseWriter start, ResponseWriter::Sink sink);
  ~DeferredAnswer();
  DeferredAnswer(DeferredAnswer&& other) noexcept;
  DeferredAnswer& operator=(DeferredAnswer&& other) noexcept;
  DeferredAnswer(const DeferredAnswer&) = delete;
  DeferredAnswer& operator=(const DeferredAnswer&) = delete;

  // The answer to fill in before Send.
  [[nodiscard]] ResponseWriter& Writer() { return writer_; }
  // Hands the answer to the server (or the waiting caller); later calls do nothing. Must not
  // be called with a lock held that the server's side may need (it may run an undelivered hook).
  void Send() noexcept;
  [[nodiscard]] bool Pending() const { return static_cast<bool>(sink_); }

 private:
  ResponseWriter writer_;
  ResponseWriter::Sink sink_;
};

// Runs `start` with a deferred answer. When the server allows deferring, this returns at once
// and the answer goes out when `start`'s work sends it; otherwise (a caller that takes the
// answer from `w` when the handler returns) it waits for that answer and leaves it in `w`.
void AnswerLater(ResponseWriter& w, const std::function<void(DeferredAnswer)>& start);

// Where the server runs a request's handler.
struct Placement {
  // On a worker thread, for a request that may wait (for a TSE, or for another session to end);
  // else on the I/O thread that read it, which spares the hand-over between threads.
  bool onWorker = true;
  // On a worker: requests with the same non-empty key run one after another, in the order they
  // were read (on one worker that takes each next one without a hand-over).
  std::string orderKey;
};

// Named path segments of the matched route, in route order.
class RouteParams {
 public:
  RouteParams() = default;
  explicit RouteParams(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {}
  // The first value with this name, or the empty text.
  [[nodiscard]] std::string ByName(std::string_view name) const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& Values() const { return values_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// What the router calls for a matched route.
using RouteHandler = std::function<void(ResponseWriter&, const Request&, const RouteParams&)>;

// The plain-text error writer: Content-Type "text/plain; charset=utf-8", X-Content-Type-Options
// "nosniff", the status, then the message and one line break.
// The answer records the kind of this layer's refusal with that status (TransportProblemKind)...
void HTTPError(ResponseWriter& w, std::string_view message, int status);
// ...or the kind the caller names.
void HTTPError(ResponseWriter& w, std::string_view message, int status, ProblemRecord problem);

}  // namespace ornika
