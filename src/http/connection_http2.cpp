#include "http/connection_http2.hpp"

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

#include "http/deadline_timer.hpp"
#include "http/dispatcher.hpp"
#include "http/http2_session.hpp"
#include "http/server_core.hpp"
#include "logging/logger.hpp"

namespace ornika {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

constexpr std::size_t kReadChunk = 16 * 1024;

class HTTP2Connection final : public DispatchTarget, public std::enable_shared_from_this<HTTP2Connection> {
 public:
  HTTP2Connection(std::shared_ptr<ServerCore> core, TLSStream stream, std::uint64_t id, std::string remoteAddr)
      : core_(std::move(core)),
        slot_(core_->connections, id),
        stream_(std::move(stream)),
        timer_(stream_.get_executor()),
        remoteAddr_(std::move(remoteAddr)) {
    HTTP2Options options;
    options.requestDeadline = core_->options.requestDeadline;
    options.writeDeadline = core_->options.writeDeadline;
    options.maxHeaderListBytes = core_->options.maxHeadBytes;
    options.maxBodyBytes = core_->options.maxBodyBytes;
    HTTP2Callbacks callbacks;
    // The session lives inside this object and calls back only from its member functions.
    callbacks.onRequest = [this](std::int32_t stream, Request r) { OnRequest(stream, std::move(r)); };
    callbacks.onCancel = [this](std::int32_t stream) { OnCancel(stream); };
    session_ = std::make_unique<HTTP2Session>(remoteAddr_, std::move(callbacks), options);
  }

  ~HTTP2Connection() override = default;  // slot_ leaves the table after the socket and timer are gone
  HTTP2Connection(const HTTP2Connection&) = delete;
  HTTP2Connection& operator=(const HTTP2Connection&) = delete;

  // On the connection's event loop.
  void Start() {
    core_->connections.SetClose(slot_.Id(), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->Close();
    });
    Guarded([&] {
      Read();
      Flush();
    });
  }

  // From any thread.
  void Close() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->DoClose(); });
  }

 private:
  // A request running on a worker.
  struct Running {
    std::stop_source cancel;
  };

  asio::ip::tcp::socket& Socket() { return stream_.next_layer(); }

  // Runs the work of one completion on the event loop: whatever it throws (the session's
  // members may run out of memory, a handler's placement may fail) ends this connection, with a
  // debug line, and never the I/O thread.
  template <typename Work>
  void Guarded(Work&& work) noexcept {
    try {
      work();
      return;
    } catch (const std::exception& e) {
      log.Debug("HTTPS server: HTTP/2 connection from {} ended by a failure: {}", remoteAddr_, e.what());
    } catch (...) {
      log.Debug("HTTPS server: HTTP/2 connection from {} ended by an unknown failure", remoteAddr_);
    }
    DoClose();
  }

  void Read() {
    if (reading_ || closed_ || !session_->WantsRead()) return;
    reading_ = true;
    stream_.async_read_some(readBuffer_, kReadChunk, [self = shared_from_this()](const ErrorCode& ec, std::size_t) {
      self->Guarded([&] { self->OnRead(ec); });
    });
  }

  void OnRead(const ErrorCode& ec) {
    reading_ = false;
    if (closed_) return;
    if (lingering_) {
      StartDrain();
      return;
    }
    if (ec) {
      DoClose();  // the client closed or reset the connection: open requests are cancelled
      return;
    }
    const auto data = readBuffer_.cdata();
    session_->Feed(std::string_view(static_cast<const char*>(data.data()), data.size()));
    readBuffer_.consume(data.size());
    // An idle connection holds no read buffer; the next read allocates one when the client sends.
    if (session_->OpenStreams() == 0) readBuffer_.shrink_to_fit();
    Flush();
    Read();
  }

  // Writes what the session has to say, one buffer at a time; ends the connection when the
  // session is done.
  void Flush() {
    if (writing_ || closed_) return;
    out_.clear();
    if (session_->TakeOutput(out_) == 0) {
      out_.shrink_to_fit();  // nothing held while there is nothing to send
      UpdateState();
      if (session_->Done()) Linger();
      return;
    }
    writing_ = true;
    writeDeadline_ = Clock::now() + core_->options.writeDeadline;
    ArmTimer();
    asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](const ErrorCode& ec, std::size_t) {
      self->writing_ = false;
      if (self->closed_) return;
      if (ec) {
        self->DoClose();
        return;
      }
      self->Guarded([&] { self->Flush(); });
    });
  }

  // The connection counts as waiting for requests while no stream is open; answers kept for
  // their undelivered hooks are dropped once every stream is over (delivered, or cancelled).
  void UpdateState() {
    const bool open = session_->OpenStreams() != 0;
    if (open == busy_) return;
    busy_ = open;
    if (busy_) {
      core_->connections.MarkBusy(slot_.Id());
    } else {
      answers_.clear();
      core_->connections.MarkWaiting(slot_.Id());
    }
    ArmTimer();
  }

  // A request the session hands on: it has room among this connection's handlers (see
  // kMaxHTTP2RequestsInHandlers). Each one ends in HandlerDone, whether answered or not.
  void OnRequest(std::int32_t stream, Request r) {
    UpdateState();
    ResponseWriter answer;
    const auto id = static_cast<std::uint64_t>(stream);
    switch (Dispatch(*core_, std::move(r), {shared_from_this(), stream_.get_executor(), budget_, id}, answer)) {
      case Dispatched::Answered:
        // This runs inside the session's reading of frames, which may submit an answer but not
        // take output: the reader flushes afterwards.
        Submit(stream, std::move(answer));
        session_->HandlerDone();
        return;
      case Dispatched::OnWorker:
        return;
      case Dispatched::Failed:
        Close();
        return;
    }
  }

  // --- What the dispatcher tells ---

  std::stop_token CancellationOf(std::uint64_t stream) override {
    return running_[static_cast<std::int32_t>(stream)].cancel.get_token();
  }

  void OnAnswer(std::uint64_t stream, ResponseWriter w) override {
    Guarded([&] { OnHandled(static_cast<std::int32_t>(stream), std::move(w)); });
  }

  void OnHandlerFailed() override { Close(); }

  void OnHandled(std::int32_t stream, ResponseWriter w) {
    Submit(stream, std::move(w));
    if (!closed_) session_->HandlerDone();  // may hand on a held request
    Flush();
  }

  // Hands the answer to the session; false when the stream or the connection is gone.
  bool Submit(std::int32_t stream, ResponseWriter w) {
    running_.erase(stream);
    if (closed_ || !session_->SubmitResponse(stream, w)) {
      Undelivered(std::move(w));
      return false;
    }
    // Kept until the answer has gone out whole; the session cancels it otherwise.
    if (w.HasUndeliveredHook()) answers_.emplace(stream, std::move(w));
    return true;
  }

  // The client reset the stream, or the connection ended.
  void OnCancel(std::int32_t stream) {
    if (const auto found = running_.find(stream); found != running_.end()) {
      found->second.cancel.request_stop();
      running_.erase(found);
    }
    if (const auto found = answers_.find(stream); found != answers_.end()) {
      Undelivered(std::move(found->second));
      answers_.erase(found);
    }
  }

  void Undelivered(ResponseWriter w) { RunUndeliveredHook(*core_, std::move(w), shared_from_this()); }

  // The session has said its last (GOAWAY): its requests are cancelled and their memory freed
  // now, but the socket stays open for a short while, reading and dropping what the client still
  // sends. Closed with unread input, the connection would be reset, and the client might lose
  // the GOAWAY that tells it why.
  void Linger() {
    if (lingering_ || closed_) return;
    lingering_ = true;
    session_->Abandon();
    for (auto& [stream, running] : running_) running.cancel.request_stop();
    ErrorCode ignored;
    Socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    lingerDeadline_ = Clock::now() + core_->options.lingeringCloseTime;
    ArmTimer();
    // What is read now is dropped unread, below TLS; a read pending on the TLS stream is
    // cancelled first and starts the draining as it ends.
    if (reading_) {
      Socket().cancel(ignored);
    } else {
      StartDrain();
    }
  }

  void StartDrain() {
    if (closed_) return;
    if (!drainBuffer_) drainBuffer_ = std::make_unique<std::array<char, 4096>>();
    reading_ = true;
    Socket().async_read_some(asio::buffer(*drainBuffer_),
                             [self = shared_from_this()](const ErrorCode& ec, std::size_t) {
                               self->reading_ = false;
                               if (ec) {
                                 self->DoClose();
                               } else {
                                 self->StartDrain();
                               }
                             });
  }

  void DoClose() noexcept {
    if (closed_) return;
    closed_ = true;
    try {
      session_->Abandon();  // cancels what is still open
    } catch (const std::exception& e) {
      log.Debug("HTTPS server: HTTP/2 connection from {}: cancelling its requests failed: {}", remoteAddr_, e.what());
    } catch (...) {
      log.Debug("HTTPS server: HTTP/2 connection from {}: cancelling its requests failed", remoteAddr_);
    }
    for (auto& [stream, running] : running_) running.cancel.request_stop();
    ErrorCode ignored;
    timer_.Cancel();
    Socket().close(ignored);
  }

  // --- Deadlines: the session's own (request deadlines, idle end) and the bound on a write ---

  [[nodiscard]] std::optional<Clock::time_point> NextDeadline() const {
    if (lingering_) return lingerDeadline_;
    auto next = session_->NextDeadline();
    if (writing_ && (!next || writeDeadline_ < *next)) next = writeDeadline_;
    return next;
  }

  void ArmTimer() {
    const auto next = NextDeadline();
    if (!next) return;
    timer_.ArmBy(*next, [self = shared_from_this()] {
      if (!self->closed_) self->Guarded([&] { self->OnTimer(); });
    });
  }

  void OnTimer() {
    const auto now = Clock::now();
    if (lingering_) {
      if (now >= lingerDeadline_) {
        DoClose();
      } else {
        ArmTimer();
      }
      return;
    }
    if (writing_ && now >= writeDeadline_) {
      log.Debug("HTTPS server: connection from {} closed: answer not sent within the deadline", remoteAddr_);
      DoClose();
      return;
    }
    if (const auto next = session_->NextDeadline(); next && now >= *next) {
      session_->Expire();
      Flush();
    }
    ArmTimer();
  }

  const std::shared_ptr<ServerCore> core_;
  ConnectionSlot slot_;  // declared before the socket
  TLSStream stream_;
  DeadlineTimer timer_;
  const std::string remoteAddr_;
  std::unique_ptr<HTTP2Session> session_;
  const std::shared_ptr<AnswerAccount> budget_ = core_->answers->NewAccount();  // shared by its streams

  boost::beast::flat_buffer readBuffer_;  // empty while the connection is idle
  bool reading_ = false;
  std::string out_;  // being written
  bool writing_ = false;
  Clock::time_point writeDeadline_;
  bool closed_ = false;
  bool lingering_ = false;  // after the session's end: draining what the client still sends
  Clock::time_point lingerDeadline_;
  std::unique_ptr<std::array<char, 4096>> drainBuffer_;
  bool busy_ = false;
  std::map<std::int32_t, Running> running_;
  std::map<std::int32_t, ResponseWriter> answers_;  // submitted, with an undelivered hook
};

}  // namespace

std::function<void()> ServeHTTP2(const std::shared_ptr<ServerCore>& core, TLSStream stream, std::uint64_t id,
                                 std::string remoteAddr) {
  std::shared_ptr<HTTP2Connection> connection;
  try {
    connection = std::make_shared<HTTP2Connection>(core, std::move(stream), id, remoteAddr);
  } catch (const std::exception& e) {
    // The stream closes as it goes; the table entry goes with it.
    log.Debug("HTTPS server: HTTP/2 connection from {} not started: {}", remoteAddr, e.what());
    core->connections.Remove(id);
    return {};
  }
  connection->Start();
  return [weak = std::weak_ptr<HTTP2Connection>(connection)] {
    if (auto c = weak.lock()) c->Close();
  };
}

}  // namespace ornika
