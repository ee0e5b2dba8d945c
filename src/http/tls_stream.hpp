// The server side of a TLS connection over an accepted socket: OpenSSL reads and writes the
// socket itself (through a small BIO over the non-blocking Asio socket), and Asio only says when
// the socket is ready. Asio's ssl::stream keeps four buffers of 17 KiB per connection (its own
// two and a BIO pair's); this stream keeps none. OpenSSL's record buffers are given back while
// a connection is idle (SSL_MODE_RELEASE_BUFFERS on the context), and a read into a dynamic
// buffer allocates it only once the client has sent something. An idle connection so costs
// little more than its SSL object.
//
// The operations follow Asio's stream conventions, so that asio::async_write works on it. One
// read and one write may be pending at once, as on a socket, all on the socket's executor (a
// connection's event loop, one thread). Another thread may write too, without waiting, while it
// holds the stream (Hold, WriteNow) and no write is pending. The stream may be moved only while
// nothing is pending on it.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace ornika {

namespace tls_detail {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
using Socket = asio::ip::tcp::socket;

struct SSLFree {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

// What the BIO and the operations share; kept at a fixed address, so the stream can move.
struct Core {
  explicit Core(Socket s) : socket(std::move(s)) {}
  // Guards the SSL object, the error fields and the buffers being read into: every step of an
  // operation takes it, and so does a write from another thread than the event loop's.
  std::mutex mutex;
  Socket socket;
  std::unique_ptr<SSL, SSLFree> ssl;
  ErrorCode socketError;  // the last failure of the socket under OpenSSL
  bool eof = false;       // the client closed its side
};

enum class Operation { Handshake, Read, Write, Shutdown };
enum class Want { Nothing, Read, Write };

struct Outcome {
  Want want = Want::Nothing;
  ErrorCode ec;
  std::size_t bytes = 0;
};

// One step of `operation` with OpenSSL: done (with its error), or waiting for the socket.
Outcome Attempt(Core& core, Operation operation, void* data, std::size_t size);

// Whether OpenSSL holds bytes already read from the socket and not yet returned.
bool HasPending(const Core& core);

// Buffers of the operations: a fixed one, or a flat_buffer that is grown only when there is
// something to read into it.
struct FixedBuffer {
  asio::mutable_buffer buffer;
  [[nodiscard]] bool WaitFirst(const Core&) const { return false; }
  asio::mutable_buffer Prepare() const { return buffer; }
  void Commit(std::size_t) const {}
};

struct GrowingBuffer {
  boost::beast::flat_buffer* buffer;
  std::size_t chunk;
  [[nodiscard]] bool WaitFirst(const Core& core) const { return buffer->capacity() == 0 && !HasPending(core); }
  asio::mutable_buffer Prepare() const { return buffer->prepare(chunk); }
  void Commit(std::size_t n) const { buffer->commit(n); }
};

// Repeats the step until it is done, waiting for the socket in between. An operation done at
// once completes through a post, never inside the call that started it.
template <class Buffer>
class Op {
 public:
  Op(Core& core, Operation operation, Buffer buffer) : core_(&core), operation_(operation), buffer_(buffer) {}

  template <class Self>
  void operator()(Self& self, ErrorCode waited = {}) {
    if (phase_ == Phase::Posted) {
      self.complete(result_.ec, result_.bytes);
      return;
    }
    const bool starting = phase_ == Phase::Starting;
    phase_ = Phase::Running;
    if (waited) {
      self.complete(waited, 0);
      return;
    }
    std::unique_lock hold(core_->mutex);
    if (starting && buffer_.WaitFirst(*core_)) {
      hold.unlock();
      Wait(self, Want::Read);
      return;
    }
    const auto target = buffer_.Prepare();
    result_ = Attempt(*core_, operation_, target.data(), target.size());
    if (result_.want != Want::Nothing) {
      hold.unlock();
      Wait(self, result_.want);
      return;
    }
    buffer_.Commit(result_.bytes);
    hold.unlock();
    if (starting) {
      phase_ = Phase::Posted;
      asio::post(core_->socket.get_executor(), std::move(self));
      return;
    }
    self.complete(result_.ec, result_.bytes);
  }

 private:
  enum class Phase { Starting, Running, Posted };

  template <class Self>
  void Wait(Self& self, Want want) {
    core_->socket.async_wait(want == Want::Read ? Socket::wait_read : Socket::wait_write, std::move(self));
  }

  Core* core_;
  Operation operation_;
  Buffer buffer_;
  Phase phase_ = Phase::Starting;
  Outcome result_;
};

}  // namespace tls_detail

class TLSStream {
 public:
  using Socket = tls_detail::Socket;
  using executor_type = Socket::executor_type;
  using ErrorCode = tls_detail::ErrorCode;

  // A server connection over `socket` with the settings of `context`; throws std::bad_alloc
  // when OpenSSL cannot make its state.
  TLSStream(Socket socket, SSL_CTX* context);
  TLSStream(TLSStream&& other) noexcept : core_(std::move(other.core_)), executor_(other.executor_) {}
  TLSStream& operator=(TLSStream&&) = delete;
  TLSStream(const TLSStream&) = delete;
  TLSStream& operator=(const TLSStream&) = delete;
  ~TLSStream() = default;

  // Stays valid in a moved-from stream, so that work can still be posted to its event loop.
  [[nodiscard]] executor_type get_executor() const { return executor_; }
  Socket& next_layer() { return core_->socket; }
  SSL* native_handle() { return core_->ssl.get(); }

  // handler(ErrorCode)
  template <class Handler>
  void async_handshake(Handler&& handler) {
    Start(tls_detail::Operation::Handshake, tls_detail::FixedBuffer{}, IgnoreBytes(std::forward<Handler>(handler)));
  }

  // handler(ErrorCode, std::size_t)
  template <class Handler>
  void async_read_some(const boost::asio::mutable_buffer& buffer, Handler&& handler) {
    Start(tls_detail::Operation::Read, tls_detail::FixedBuffer{buffer}, std::forward<Handler>(handler));
  }

  // Reads up to `chunk` bytes and commits them to `buffer`, which is grown only once something
  // has arrived when it holds no memory yet. handler(ErrorCode, std::size_t)
  template <class Handler>
  void async_read_some(boost::beast::flat_buffer& buffer, std::size_t chunk, Handler&& handler) {
    Start(tls_detail::Operation::Read, tls_detail::GrowingBuffer{&buffer, chunk}, std::forward<Handler>(handler));
  }

  // Writes from the first non-empty buffer of `buffers`. handler(ErrorCode, std::size_t)
  template <class ConstBufferSequence, class Handler>
  void async_write_some(const ConstBufferSequence& buffers, Handler&& handler) {
    boost::asio::const_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::const_buffer b(*it);
      if (b.size() != 0) {
        first = b;
        break;
      }
    }
    // OpenSSL only reads from it.
    const boost::asio::mutable_buffer data(const_cast<void*>(first.data()), first.size());
    Start(tls_detail::Operation::Write, tls_detail::FixedBuffer{data}, std::forward<Handler>(handler));
  }

  // For a write from another thread: while the returned lock is held, no step of the event
  // loop's operations runs (nor reads into their buffers).
  [[nodiscard]] std::unique_lock<std::mutex> Hold() { return std::unique_lock(core_->mutex); }
  // With Hold held and no write pending: writes what the socket takes now, without waiting.
  // The bytes written, and the error that ended the write (none when the socket took all of
  // `data` or would take no more now).
  struct Written {
    std::size_t bytes = 0;
    ErrorCode ec;
  };
  [[nodiscard]] Written WriteNow(std::string_view data);

  // Sends the close notification and waits for the client's. handler(ErrorCode)
  template <class Handler>
  void async_shutdown(Handler&& handler) {
    Start(tls_detail::Operation::Shutdown, tls_detail::FixedBuffer{}, IgnoreBytes(std::forward<Handler>(handler)));
  }

 private:
  template <class Buffer, class Handler>
  void Start(tls_detail::Operation operation, Buffer buffer, Handler&& handler) {
    boost::asio::async_compose<Handler, void(ErrorCode, std::size_t)>(tls_detail::Op<Buffer>(*core_, operation, buffer),
                                                                      handler, core_->socket);
  }

  template <class Handler>
  static auto IgnoreBytes(Handler&& handler) {
    return [h = std::forward<Handler>(handler)](const ErrorCode& ec, std::size_t) mutable { h(ec); };
  }

  std::unique_ptr<tls_detail::Core> core_;
  executor_type executor_;
};

}  // namespace ornika
