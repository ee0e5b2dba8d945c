#include "http/connection.hpp"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "http/connection_http2.hpp"
#include "http/deadline_timer.hpp"
#include "http/dispatcher.hpp"
#include "http/field_lookup.hpp"
#include "http/http1_request_reader.hpp"
#include "http/http2_alpn.hpp"
#include "http/http_date.hpp"
#include "http/net_address.hpp"
#include "http/request_target.hpp"
#include "http/server_core.hpp"
#include "logging/logger.hpp"

namespace ornika {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Bytes asked for per read: one TLS record at most.
constexpr std::size_t kReadChunk = 16 * 1024;

// Bytes offered to TLS per write step. The TLS stream writes one record (16 KiB at most) per
// step anyway; the write deadline is pushed back after each step in which the client took some.
constexpr std::size_t kWriteStep = 64 * 1024;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The request as handlers see it (the body moved out of the message), or nullopt when its
// target is not a path, an absolute URL or "*".
std::optional<Request> ToRequest(http::request<http::string_body>& message, const std::string& remoteAddr) {
  Request r;
  r.method = std::string(message.method_string());
  if (!SetRequestTarget(r, message.target())) return std::nullopt;
  static_cast<http::fields&>(r.headers) = std::move(message.base());  // Beast's fields, taken over whole
  r.body = std::move(message.body());
  r.remoteAddr = remoteAddr;
  return r;
}

bool ExpectsContinue(const http::request<http::string_body>& message) {
  return message.version() >= 11 && beast::iequals(message[http::field::expect], "100-continue");
}

// Bodies up to this size go out in one buffer with the head; larger ones from their own.
constexpr std::size_t kInlineBodyBytes = 16 * 1024;

// `value` in decimal digits at the end of `out`.
void AppendDecimal(std::string& out, unsigned value) {
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

// The answer in its wire form, head and body in one buffer so that it goes out in one TLS
// record and one segment where it fits. Completes the writer's message with what belongs to the
// connection: version, Date, Content-Length, keep-alive. `headOnly`: the head alone, announcing
// the body's length (a HEAD answer, or a body sent from its own buffer).
std::string Serialize(ResponseWriter& w, unsigned version, bool keepAlive, bool headOnly) {
  auto& res = w.Answer();
  res.version(version);
  if (FieldCount(res, http::field::date) == 0) res.set(http::field::date, HTTPDate());
  res.content_length(res.body().size());
  res.keep_alive(keepAlive);
  // The head as Beast's serializer writes it (status line, the fields in their order, a blank
  // line), written straight into the buffer: there is nothing to stream, so the serializer's
  // buffer sequences would only add work to every answer.
  const std::string_view reason = res.reason();
  std::size_t size = 32 + reason.size() + (headOnly ? 0 : res.body().size());
  for (const auto& field : res) size += field.name_string().size() + field.value().size() + 4;
  std::string out;
  out.reserve(size);
  // The status line by hand: a format call costs more than the rest of the head together.
  out.append("HTTP/");
  AppendDecimal(out, version / 10);
  out.push_back('.');
  AppendDecimal(out, version % 10);
  out.push_back(' ');
  AppendDecimal(out, res.result_int());
  out.push_back(' ');
  out.append(reason).append("\r\n");
  for (const auto& field : res) {
    out.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
  }
  out.append("\r\n");
  if (!headOnly) out.append(res.body());
  return out;
}

class Connection final : public DispatchTarget, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<ServerCore> core, tcp::socket socket, const tcp::endpoint& peer, std::size_t loop)
      : core_(std::move(core)),
        loop_(loop),
        stream_(std::move(socket), core_->tls->native_handle()),
        timer_(stream_.get_executor()),
        peer_(peer) {}

  ~Connection() override = default;  // slot_ leaves the table after the socket and timer are gone
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Guarded([&] { self->Begin(); }); });
  }

  // From any thread.
  void Close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Guarded([&] { self->DoClose(); }); });
  }

 private:
  enum class State {
    Handshake,     // the TLS handshake
    Receiving,     // waiting for or reading a request
    Continue,      // sending "100 Continue"
    Handling,      // the handler runs (on a worker, when it may wait)
    Writing,       // sending the answer
    Refusing,      // sending an answer to a request not read to its end
    Lingering,     // after that answer: draining what the client still sends
    ShuttingDown,  // the TLS close after the last answer
    Closed,
  };

  tcp::socket& Socket() { return stream_.next_layer(); }

  void Begin() {
    remoteAddr_ = RemoteAddressText(peer_);
    const auto admission = core_->connections.Add(
        PeerAddress(peer_).to_string(),
        [weak = weak_from_this()] {
          if (auto self = weak.lock()) self->Close();
        },
        Clock::now(), loop_);
    if (admission.evicted || admission.id == 0) LogCapReached(admission);
    if (admission.id == 0) {
      DoClose();
      return;
    }
    slot_.Set(admission.id);
    if (core_->stopping.load()) {  // accepted just before the server stopped accepting
      DoClose();
      return;
    }
    boost::system::error_code ec;
    Socket().set_option(tcp::no_delay(true), ec);  // answers must not wait for acknowledgements
    state_ = State::Handshake;
    ArmDeadline(Clock::now() + core_->options.handshakeDeadline);
    stream_.async_handshake(
        [self = shared_from_this()](const beast::error_code& e) { self->Guarded([&] { self->OnHandshake(e); }); });
  }

  void LogCapReached(const ConnectionTable::Admission& admission) {
    const auto heldBack = core_->connectionsRefusedLog.Allow();
    if (!heldBack) return;
    const char* cap = admission.perAddressCap ? "connections of one client address" : "open connections";
    const std::size_t limit =
        admission.perAddressCap ? core_->connections.MaxPerAddress() : core_->connections.MaxConnections();
    if (admission.id == 0) {
      log.Error(
          "HTTPS server: {} at their limit of {}, all busy: connection from {} refused ({} such events not logged "
          "before)",
          cap, limit, remoteAddr_, *heldBack);
    } else {
      log.Error(
          "HTTPS server: {} at their limit of {}: the one waiting longest for a request was closed for {} ({} such "
          "events not logged before)",
          cap, limit, remoteAddr_, *heldBack);
    }
  }

  void OnHandshake(const beast::error_code& ec) {
    if (state_ == State::Closed) return;
    if (ec) {
      DoClose();
      return;
    }
    if (NegotiatedHTTP2(stream_.native_handle())) {
      HandOverToHTTP2();
      return;
    }
    StartReceiving();
  }

  // The HTTP/2 connection takes the stream and the table entry; this object ends once its
  // pending timer wait has been cancelled, and forwards a close that reaches it meanwhile.
  void HandOverToHTTP2() {
    state_ = State::Closed;
    timer_.Cancel();
    handedOver_ = ServeHTTP2(core_, std::move(stream_), slot_.Release(), remoteAddr_);
  }

  // --- Requests ---

  // `onLoop`: false for the step taken by a worker that wrote the answer itself (TryAnswerHere),
  // which leaves the timer to the loop.
  void StartReceiving(bool onLoop = true) {
    state_ = State::Receiving;
    HTTP1RequestReader::Limits limits;
    limits.maxHeadBytes = core_->options.maxHeadBytes;
    limits.maxBodyBytes = core_->options.maxBodyBytes;
    reader_.emplace(limits);
    headReceived_ = false;
    // Between requests the connection holds no read buffer; the next read allocates one when the
    // client sends (reads grow the buffer only then, so this is safe with a read pending).
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    core_->connections.MarkWaiting(slot_.Id());
    if (onLoop) {
      ArmDeadline(Clock::now() + core_->options.requestDeadline);
    } else {
      deadline_ = Clock::now() + core_->options.requestDeadline;  // the timer, armed earlier, takes it up
    }
    Parse();
  }

  // Feeds what was read to the parser; reads more, or hands the complete request on.
  void Parse() {
    const auto progress = reader_->Feed(buffer_);
    if (progress == HTTP1RequestReader::Progress::Refused) {
      const Refusal& refusal = reader_->Refused();
      log.Debug("HTTPS server: request from {} answered {}: {}", remoteAddr_, refusal.status, refusal.reason);
      // In the problem form when the fields read before the fault asked for it.
      Refuse(refusal.status, refusal.text, AcceptsProblemForm(reader_->Head()));
      return;
    }
    if (reader_->HeadReceived() && !headReceived_) {
      headReceived_ = true;
      core_->connections.MarkBusy(slot_.Id());
      if (progress != HTTP1RequestReader::Progress::Done && ExpectsContinue(reader_->Head())) {
        SendContinue();
        return;
      }
    }
    if (progress == HTTP1RequestReader::Progress::Done) {
      Dispatch();
      return;
    }
    Read();
  }

  void SendContinue() {
    state_ = State::Continue;
    asio::async_write(stream_, asio::buffer(kContinue),
                      [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                        self->Guarded([&] { self->OnContinueSent(ec); });
                      });
  }

  void OnContinueSent(const beast::error_code& ec) {
    if (state_ != State::Continue) return;
    if (ec) {
      DoClose();
      return;
    }
    state_ = State::Receiving;
    Read();
  }

  // While a request is handled or answered the connection goes on reading, to notice a client
  // that goes away, but only until the client has sent something ahead (a pipelined request):
  // then the client is evidently there, and the buffer is left alone so that parsing it later
  // never shifts bytes under a pending read.
  void Read() {
    if (reading_ || state_ == State::Closed || state_ == State::Continue) return;
    if ((state_ == State::Handling || state_ == State::Writing) && buffer_.size() != 0) return;
    reading_ = true;
    stream_.async_read_some(buffer_, kReadChunk, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      self->Guarded([&] { self->OnRead(ec); });
    });
  }

  // What was read is in buffer_ already.
  void OnRead(const beast::error_code& ec) {
    reading_ = false;
    if (state_ == State::Closed) return;
    switch (state_) {
      case State::ShuttingDown:
        StartTLSShutdown();
        return;
      case State::Lingering:
        StartDrain();
        return;
      case State::Refusing:
        return;  // no more reading until the answer is out
      default:
        break;
    }
    if (ec) {
      // The answer being written may have gone out whole already (a client may read it and
      // close before its write completes here): whether it was delivered is the write's to say.
      if (state_ == State::Writing) {
        clientClosed_ = true;
        return;
      }
      // The client closed or reset the connection, or it failed: nothing more can be
      // answered, and a request being handled is cancelled.
      DoClose();
      return;
    }
    if (state_ == State::Receiving) {
      Parse();
    } else {
      Read();  // a request is handled or answered: keep watching the connection
    }
  }

  void Dispatch() {
    auto& message = reader_->Request();
    keepAlive_ = message.keep_alive();
    version_ = message.version();
    headRequest_ = message.method() == http::verb::head;
    const bool problemForm = AcceptsProblemForm(message);
    auto request = ToRequest(message, remoteAddr_);
    reader_.reset();
    if (!request) {
      Refuse(400, "Bad Request", problemForm);
      return;
    }
    state_ = State::Handling;
    ResponseWriter answer;
    switch (
        ornika::Dispatch(*core_, std::move(*request), {shared_from_this(), stream_.get_executor(), answers_}, answer)) {
      case Dispatched::Answered:
        OnHandled(std::move(answer));
        return;
      case Dispatched::OnWorker:
        Read();
        return;
      case Dispatched::Failed:
        DoClose();
        return;
    }
  }

  // --- What the dispatcher tells ---

  std::stop_token CancellationOf(std::uint64_t) override {
    cancel_ = std::stop_source();
    return cancel_.get_token();
  }

  void OnAnswer(std::uint64_t, ResponseWriter w) override {
    Guarded([&] { OnHandled(std::move(w)); });
  }

  void OnHandlerFailed() override { Close(); }

  // From the thread that has the answer (a worker), while the loop is not using the connection:
  // the answer goes out from here, and the connection waits for the next request, without a
  // wake-up of the loop. Only a keep-alive answer of modest size with no undelivered hook, while
  // a read is pending and nothing of a next request has arrived, and when the timer is armed for
  // a moment no later than the next request's deadline (the timer is the loop's to move). What
  // the socket does not take at once, or a failure, goes on on the loop.
  bool TryAnswerHere(std::uint64_t, ResponseWriter& w) override {
    const std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || state_ != State::Handling || !reading_ || clientClosed_ || !keepAlive_ || headRequest_ ||
        core_->stopping.load())
      return false;
    if (w.HasUndeliveredHook() || w.Body().size() > kInlineBodyBytes) return false;
    if (!timer_.Armed() || timer_.At() > Clock::now() + core_->options.requestDeadline) return false;
    std::string answer = Serialize(w, version_, true, false);
    auto hold = stream_.Hold();
    if (buffer_.size() != 0) return false;  // a next request is arriving: the loop parses it
    const TLSStream::Written written = stream_.WriteNow(answer);
    if (written.bytes == answer.size() && !written.ec) {
      w = ResponseWriter();  // delivered: what it holds of the answer budget goes back
      StartReceiving(false);
      return true;
    }
    // The rest (or the failure) is the loop's, as if it had written the first part itself.
    hold.unlock();
    state_ = State::Writing;
    bodyApart_ = false;
    answer_ = std::move(answer);
    answerSent_ = written.bytes;
    answerWriter_ = std::move(w);
    asio::post(stream_.get_executor(), [self = shared_from_this(), ec = written.ec] {
      self->Guarded([&] {
        if (ec) {
          self->OnWritten(ec);
        } else {
          self->WriteAnswer();
        }
      });
    });
    return true;
  }

  void OnHandled(ResponseWriter w) {
    if (state_ == State::Closed) {
      Undelivered(std::move(w));
      return;
    }
    state_ = State::Writing;
    keepAlive_ = keepAlive_ && !core_->stopping.load();
    // A large body is sent from the writer's own buffer after the head, not copied beside it.
    bodyApart_ = !headRequest_ && w.Body().size() > kInlineBodyBytes;
    answer_ = Serialize(w, version_, keepAlive_, headRequest_ || bodyApart_);
    answerSent_ = 0;
    answerWriter_ = std::move(w);
    WriteAnswer();
    Read();
  }

  // The deadline runs from the last step in which the client took some of the answer.
  void WriteAnswer() {
    const auto progressed = [this] { ArmDeadline(Clock::now() + core_->options.writeDeadline); };
    progressed();
    const std::array<asio::const_buffer, 2> buffers{
        asio::buffer(answer_) + answerSent_, bodyApart_ ? asio::buffer(answerWriter_.Body()) : asio::const_buffer()};
    asio::async_write(
        stream_, buffers,
        [self = shared_from_this(), progressed](const beast::error_code& ec, std::size_t written) -> std::size_t {
          if (ec) return 0;
          if (written != 0) progressed();
          return kWriteStep;
        },
        [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
          self->Guarded([&] { self->OnWritten(ec); });
        });
  }

  void OnWritten(const beast::error_code& ec) {
    if (ec || state_ == State::Closed) {
      answer_ = std::string();
      Undelivered(std::move(answerWriter_));
      DoClose();
      return;
    }
    answerWriter_ = ResponseWriter();
    answer_ = std::string();  // each answer is serialised into a new string anyway
    if (clientClosed_) {
      DoClose();
      return;
    }
    if (!keepAlive_) {
      BeginShutdown();
      return;
    }
    StartReceiving();
  }

  void Undelivered(ResponseWriter w) { RunUndeliveredHook(*core_, std::move(w), shared_from_this()); }

  // --- Failures ---

  // Runs one step of the connection on its event loop, holding the connection against a worker
  // that would write an answer itself. A failure that escapes it ends this connection alone:
  // answered 400 while a request is being read (nothing of an answer has gone out then), closed
  // at once otherwise.
  template <class Step>
  void Guarded(Step&& step) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      step();
    } catch (const std::exception& e) {
      Fail(e.what());
    } catch (...) {
      Fail("unknown failure");
    }
  }

  void Fail(std::string_view what) noexcept {
    try {
      log.Debug("HTTPS server: connection from {} ended by a failure: {}", remoteAddr_, what);
      if (state_ == State::Receiving) {
        reader_.reset();
        Refuse(400, "Bad Request");
        return;
      }
    } catch (...) {  // NOLINT(bugprone-empty-catch): closing below is all that is left to do
    }
    try {
      DoClose();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the socket goes with the object at the latest
    }
  }

  // --- Closing ---

  // An answer to a request that was not read to its end (too large or malformed): the rest of
  // it cannot be told apart from a next request, so the connection ends, but lingering, so that
  // a client still sending sees the answer rather than a reset.
  void Refuse(int status, std::string_view text, bool problemForm = false) {
    core_->connections.MarkBusy(slot_.Id());
    state_ = State::Refusing;
    ResponseWriter w;
    HTTPError(w, text, status);
    FinishAnswer(w, problemForm);
    answer_ = Serialize(w, 11, false, false);
    ArmDeadline(Clock::now() + core_->options.requestDeadline);
    asio::async_write(stream_, asio::buffer(answer_),
                      [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                        self->Guarded([&] { self->OnRefusalSent(ec); });
                      });
  }

  void OnRefusalSent(const beast::error_code& ec) {
    if (state_ != State::Refusing) return;
    if (ec) {
      DoClose();
      return;
    }
    Linger();
  }

  void Linger() {
    state_ = State::Lingering;
    boost::system::error_code ignored;
    Socket().shutdown(tcp::socket::shutdown_send, ignored);
    ArmDeadline(Clock::now() + core_->options.lingeringCloseTime);
    // What is read now is dropped unread, below TLS; a read still pending on the TLS stream
    // is cancelled first.
    if (reading_) {
      Socket().cancel(ignored);
    } else {
      StartDrain();
    }
  }

  void StartDrain() {
    if (state_ != State::Lingering) return;
    if (!drainBuffer_) drainBuffer_ = std::make_unique<std::array<char, 4096>>();
    Socket().async_read_some(asio::buffer(*drainBuffer_),
                             [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
                               self->Guarded([&] {
                                 if (ec) {
                                   self->DoClose();
                                 } else {
                                   self->StartDrain();
                                 }
                               });
                             });
  }

  // After the last answer: the TLS close notification, then the close.
  void BeginShutdown() {
    state_ = State::ShuttingDown;
    ArmDeadline(Clock::now() + core_->options.tlsShutdownTimeout);
    if (reading_) {
      boost::system::error_code ignored;
      Socket().cancel(ignored);  // the pending read ends; OnRead goes on with the shutdown
    } else {
      StartTLSShutdown();
    }
  }

  void StartTLSShutdown() {
    if (shutdownStarted_) return;
    shutdownStarted_ = true;
    stream_.async_shutdown(
        [self = shared_from_this()](const beast::error_code&) { self->Guarded([&] { self->DoClose(); }); });
  }

  void DoClose() {
    if (handedOver_) handedOver_();
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    cancel_.request_stop();
    boost::system::error_code ignored;
    timer_.Cancel();
    Socket().close(ignored);
    // The object itself goes when the last pending operation or handler lets go of it.
  }

  // --- Deadlines ---

  void ArmDeadline(Clock::time_point deadline) {
    deadline_ = deadline;
    WaitTimer(deadline);
  }

  void WaitTimer(Clock::time_point at) {
    timer_.ArmBy(at, [self = shared_from_this()] { self->Guarded([&] { self->OnTimer(); }); });
  }

  // A later deadline than the timer's is taken up here.
  void OnTimer() {
    if (state_ == State::Closed) return;
    const auto now = Clock::now();
    if (state_ == State::Handling) {
      WaitTimer(now + core_->options.requestDeadline);  // handlers have no time limit
      return;
    }
    if (now < deadline_) {
      WaitTimer(deadline_);
      return;
    }
    LogDeadline();
    DoClose();
  }

  void LogDeadline() {
    const char* what = nullptr;
    switch (state_) {
      case State::Handshake:
        what = "TLS handshake not completed";
        break;
      case State::Receiving:
      case State::Continue:
        what = "no complete request";
        break;
      case State::Writing:
      case State::Refusing:
        what = "answer not sent";
        break;
      case State::ShuttingDown:
        what = "TLS close not answered";
        break;
      default:
        return;  // the end of lingering is no failure
    }
    log.Debug("HTTPS server: connection from {} closed: {} within the deadline", remoteAddr_, what);
  }

  // Held by every step on the event loop, and by a worker that writes an answer itself: it
  // guards the connection's state. Taken before the stream's own lock (TLSStream::Hold).
  std::mutex mutex_;
  const std::shared_ptr<ServerCore> core_;
  const std::size_t loop_;                   // the event loop's number: the connection's shard of the table
  ConnectionSlot slot_{core_->connections};  // 0 until admitted; declared before the socket
  TLSStream stream_;
  DeadlineTimer timer_;
  const tcp::endpoint peer_;  // as the accept gave it
  std::string remoteAddr_;
  State state_ = State::Handshake;
  const std::shared_ptr<AnswerAccount> answers_ = core_->answers->NewAccount();

  beast::flat_buffer buffer_;  // bytes read and not yet parsed: the rest of a request, the next ones
  std::optional<HTTP1RequestReader> reader_;
  bool reading_ = false;       // a read on the TLS stream is pending
  bool clientClosed_ = false;  // the read failed while an answer was being written
  bool headReceived_ = false;
  bool keepAlive_ = false;
  bool headRequest_ = false;
  unsigned version_ = 11;
  std::stop_source cancel_;      // of the request being handled
  std::string answer_;           // being written: the head, and the body unless bodyApart_
  std::size_t answerSent_ = 0;   // of answer_, by a worker before the loop took the answer over
  bool bodyApart_ = false;       // the body goes out from answerWriter_'s own buffer
  ResponseWriter answerWriter_;  // its undelivered hook
  std::unique_ptr<std::array<char, 4096>> drainBuffer_;
  std::function<void()> handedOver_;  // closes the HTTP/2 connection that took over
  bool shutdownStarted_ = false;

  Clock::time_point deadline_;  // of the connection's present step; the timer may be set earlier
};

}  // namespace

void ServeConnection(const std::shared_ptr<ServerCore>& core, tcp::socket socket, const tcp::endpoint& peer,
                     std::size_t loop) {
  std::make_shared<Connection>(core, std::move(socket), peer, loop)->Start();
}

}  // namespace ornika
