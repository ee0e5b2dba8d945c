/*
 * Implements the values a handler reads its request from and writes its answer into. An answer
 * builds up in a ResponseWriter and either stays there for the server to take, or moves through
 * Defer into a DeferredAnswer that owns the sink. Holding a non-empty sink means an answer is
 * still owed, so the code that hands a sink on or uses it empties the old holder first.
 */
#include "http/http_types.hpp"

#include <boost/url/parse_query.hpp>
#include <future>
#include <memory>
#include <utility>

namespace ornika {

std::string HeaderFields::Get(std::string_view name) const {
  const auto found = find(name);
  return found == end() ? std::string() : std::string(found->value());
}

std::optional<std::string> Request::QueryValue(std::string_view name) const {
  auto params = boost::urls::parse_query(rawQuery);
  if (!params) return std::nullopt;
  // A parameter without "=" gives an empty text, so for "a&b=1" the name "a" is present but "c" is
  // nullopt; a query that does not parse also gives nullopt.
  for (const auto& param : *params) {
    if (param.key.decode() == name) return param.has_value ? param.value.decode() : std::string();
  }
  return std::nullopt;
}

void ResponseWriter::WriteHeader(int status) {
  if (headerWritten_) return;
  headerWritten_ = true;
  message_.result(static_cast<unsigned>(status));
}

void ResponseWriter::Write(std::string_view data) {
  // Fixes the status at what the message holds, so a WriteHeader after the first body text has no
  // effect.
  headerWritten_ = true;
  message_.body().append(data);
}

void ResponseWriter::WriteBody(std::string data) {
  headerWritten_ = true;
  if (message_.body().empty()) {
    message_.body() = std::move(data);
  } else {
    message_.body().append(data);
  }
}

void ResponseWriter::HoldBudget(AnswerReservation reservation) {
  // Shared because writers are copied: the reservation lives until its last holder lets go.
  budget_ = reservation.Bytes() == 0 ? nullptr : std::make_shared<AnswerReservation>(std::move(reservation));
}

void ResponseWriter::Undelivered() {
  // Emptied before the call, so a hook that leads back here does not run twice.
  if (auto hook = std::exchange(undelivered_, nullptr)) hook();
}

// The budget and the undelivered hook stay with this writer; only message, status flag and problem
// are copied. Taking the sink makes CanDefer false afterwards.
DeferredAnswer ResponseWriter::Defer() {
  ResponseWriter start;
  start.message_ = message_;
  start.headerWritten_ = headerWritten_;
  start.problem_ = problem_;
  deferred_ = true;
  return DeferredAnswer(std::move(start), std::exchange(sink_, nullptr));
}

DeferredAnswer::DeferredAnswer(ResponseWriter start, ResponseWriter::Sink sink)
    : writer_(std::move(start)), sink_(std::move(sink)) {}

// A moved-from std::function need not be empty; without the exchange the source's destructor could
// answer a second time.
DeferredAnswer::DeferredAnswer(DeferredAnswer&& other) noexcept
    : writer_(std::move(other.writer_)), sink_(std::exchange(other.sink_, nullptr)) {}

DeferredAnswer::~DeferredAnswer() {
  if (!sink_) return;
  try {
    // Drops whatever was half filled in, so none of it mixes with the 500.
    writer_ = ResponseWriter();
    HTTPError(writer_, "", 500);
  } catch (...) {
    // Out of memory: the empty writer still answers.
  }
  Send();
}

DeferredAnswer& DeferredAnswer::operator=(DeferredAnswer&& other) noexcept {
  if (this == &other) return *this;
  DeferredAnswer old(std::move(*this));  // an unsent answer that is replaced still answers
  writer_ = std::move(other.writer_);
  sink_ = std::exchange(other.sink_, nullptr);
  return *this;
}

void DeferredAnswer::Send() noexcept {
  if (auto sink = std::exchange(sink_, nullptr)) {
    try {
      sink(std::move(writer_));
    } catch (...) {
      // The server's side takes the answer over without anything that can fail but memory; an
      // answer lost that way ends its connection as the request deadline does.
    }
  }
}

void AnswerLater(ResponseWriter& w, const std::function<void(DeferredAnswer)>& start) {
  if (w.CanDefer()) {
    start(w.Defer());
    return;
  }
  // std::function needs a copyable callable and a promise is not, hence the shared pointer.
  auto answer = std::make_shared<std::promise<ResponseWriter>>();
  auto ready = answer->get_future();
  start(DeferredAnswer(std::move(w), [answer](ResponseWriter given) { answer->set_value(std::move(given)); }));
  // Blocks until the answer is sent; one dropped unsent still arrives, as its destructor sends the
  // 500.
  w = ready.get();
}

std::string RouteParams::ByName(std::string_view name) const {
  for (const auto& [k, v] : values_) {
    if (k == name) return v;
  }
  return {};
}

void HTTPError(ResponseWriter& w, std::string_view message, int status) {
  HTTPError(w, message, status,
            ProblemRecord{.kind = TransportProblemKind(status), .memberName = {}, .memberValue = {}});
}

void HTTPError(ResponseWriter& w, std::string_view message, int status, ProblemRecord problem) {
  w.SetProblem(problem);
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  // If a status was already fixed, that one stands and the message is appended to the existing
  // body.
  w.WriteHeader(status);
  w.Write(message);
  w.Write("\n");
}

}  // namespace ornika
