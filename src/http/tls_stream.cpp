#include "http/tls_stream.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <boost/asio/ssl/error.hpp>
#include <climits>
#include <new>

namespace ornika {
namespace tls_detail {
namespace {

// --- The BIO: OpenSSL's reads and writes go straight to the non-blocking socket ---

Core& CoreOf(BIO* bio) { return *static_cast<Core*>(BIO_get_data(bio)); }

bool WouldBlock(const ErrorCode& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

int SocketWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  Core& core = CoreOf(bio);
  ErrorCode ec;
  // Asio's send never raises SIGPIPE on a connection the client has closed.
  const std::size_t n = core.socket.send(asio::buffer(data, size), 0, ec);
  if (WouldBlock(ec)) {
    BIO_set_retry_write(bio);
    return 0;
  }
  if (ec) {
    core.socketError = ec;
    return 0;
  }
  *written = n;
  return 1;
}

int SocketRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  Core& core = CoreOf(bio);
  ErrorCode ec;
  const std::size_t n = core.socket.receive(asio::buffer(data, size), 0, ec);
  if (WouldBlock(ec)) {
    BIO_set_retry_read(bio);
    return 0;
  }
  if (ec == asio::error::eof) {
    core.eof = true;
    return 0;
  }
  if (ec) {
    core.socketError = ec;
    return 0;
  }
  *read = n;
  return 1;
}

long SocketControl(BIO* bio, int command, long, void*) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is held back
    case BIO_CTRL_EOF:
      return CoreOf(bio).eof ? 1 : 0;
    default:
      return 0;
  }
}

int SocketCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static const BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "asio socket");
    if (m == nullptr) throw std::bad_alloc();
    BIO_meth_set_write_ex(m, SocketWrite);
    BIO_meth_set_read_ex(m, SocketRead);
    BIO_meth_set_ctrl(m, SocketControl);
    BIO_meth_set_create(m, SocketCreate);
    return m;
  }();
  return method;
}

// --- Outcomes ---

ErrorCode Failure(const Core& core, int sslError) {
  switch (sslError) {
    case SSL_ERROR_ZERO_RETURN:
      // The socket's end without a close notification reads as one too (see the constructor).
      if (core.eof) return asio::ssl::error::stream_truncated;
      return asio::error::eof;  // the client's close notification
    case SSL_ERROR_SYSCALL:
      if (core.socketError) return core.socketError;
      return asio::ssl::error::stream_truncated;  // closed without a close notification
    default:
      break;
  }
  const unsigned long error = ERR_get_error();
  if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) return asio::ssl::error::stream_truncated;
  if (error == 0) return asio::error::connection_aborted;  // a failure OpenSSL did not explain
  return {static_cast<int>(error), asio::error::get_ssl_category()};
}

}  // namespace

Outcome Attempt(Core& core, Operation operation, void* data, std::size_t size) {
  SSL* ssl = core.ssl.get();
  // The error queue belongs to the thread, which serves other connections too; it is empty
  // nearly always (a failure below clears it), and looking costs far less than clearing.
  if (ERR_peek_error() != 0) ERR_clear_error();
  core.socketError.clear();
  int result = 0;
  std::size_t bytes = 0;
  switch (operation) {
    case Operation::Handshake:
      result = SSL_do_handshake(ssl);
      break;
    case Operation::Read:
      if (size == 0) return {};
      result = SSL_read_ex(ssl, data, size, &bytes);
      break;
    case Operation::Write:
      if (size == 0) return {};
      result = SSL_write_ex(ssl, data, size, &bytes);
      break;
    case Operation::Shutdown:
      result = SSL_shutdown(ssl);                   // sends the close notification
      if (result == 0) result = SSL_shutdown(ssl);  // then waits for the client's
      break;
  }
  if (result > 0) return {Want::Nothing, {}, bytes};
  const int sslError = SSL_get_error(ssl, result);
  if (sslError == SSL_ERROR_WANT_READ) return {Want::Read, {}, 0};
  if (sslError == SSL_ERROR_WANT_WRITE) return {Want::Write, {}, 0};
  Outcome failed{Want::Nothing, Failure(core, sslError), 0};
  ERR_clear_error();
  return failed;
}

bool HasPending(const Core& core) { return SSL_has_pending(core.ssl.get()) == 1; }

}  // namespace tls_detail

TLSStream::Written TLSStream::WriteNow(std::string_view data) {
  Written written;
  while (written.bytes < data.size()) {
    // OpenSSL only reads from it.
    auto* rest = const_cast<char*>(data.data() + written.bytes);  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    const auto step = tls_detail::Attempt(*core_, tls_detail::Operation::Write, rest, data.size() - written.bytes);
    if (step.want != tls_detail::Want::Nothing) break;  // the socket is full; the loop goes on from here
    if (step.ec) {
      written.ec = step.ec;
      break;
    }
    written.bytes += step.bytes;
  }
  return written;
}

TLSStream::TLSStream(Socket socket, SSL_CTX* context)
    : core_(std::make_unique<tls_detail::Core>(std::move(socket))), executor_(core_->socket.get_executor()) {
  core_->ssl.reset(SSL_new(context));
  if (!core_->ssl) throw std::bad_alloc();
  BIO* bio = BIO_new(tls_detail::SocketMethod());
  if (bio == nullptr) throw std::bad_alloc();
  BIO_set_data(bio, core_.get());
  SSL_set_bio(core_->ssl.get(), bio, bio);  // the SSL object owns the BIO now
  SSL_set_accept_state(core_->ssl.get());
  // A retried write may come from a buffer that moved (asio::async_write's rest of a buffer),
  // and a write may end after some of its records.
  SSL_set_mode(core_->ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // One receive per read rather than one for each record's header and another for its body;
  // what is read ahead stays in OpenSSL until a read takes it (HasPending).
  SSL_set_read_ahead(core_->ssl.get(), 1);
  // A client that closes its side without a close notification gets nothing from the read that
  // finds the end: by default OpenSSL would answer it with an alert there and then, which tells
  // the client the connection is over before the connection has cancelled what it was handling.
  // The client learns of it from the connection's close, which comes after.
  SSL_set_options(core_->ssl.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  boost::system::error_code ignored;
  core_->socket.non_blocking(true, ignored);
}

}  // namespace ornika
