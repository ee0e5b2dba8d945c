/*
 * Carries the bytes of an HTTP/2 protocol object over one TLS connection to the loopback address,
 * on the caller's thread. Get, Post and Reset just call the protocol object; RunUntil then moves
 * its output through pending_ into SSL_write and hands what SSL_read returns back to it. The
 * constructor connects on a blocking socket and makes it non-blocking at the end, which the
 * polling in Flush and ReadAvailable relies on.
 */
#include "support/http2_tls_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/detail/base64.hpp>
#include <stdexcept>

namespace ornika::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Base64(const std::string& text) {
  std::string out(boost::beast::detail::base64::encoded_size(text.size()), '\0');
  out.resize(boost::beast::detail::base64::encode(out.data(), text.data(), text.size()));
  return out;
}

}  // namespace

// The socket and OpenSSL objects of one connection, released together.
struct HTTP2TLSClient::TLS {
  int fd = -1;
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  // Also runs when the client's constructor throws, as tls_ is built by then; the checks cover a
  // setup that stopped halfway. SSL_free leaves the descriptor open because SSL_set_fd does not
  // pass on its ownership, so it is closed here.
  ~TLS() {
    if (ssl != nullptr) SSL_free(ssl);
    if (context != nullptr) SSL_CTX_free(context);
    if (fd >= 0) ::close(fd);
  }
};

HTTP2TLSClient::HTTP2TLSClient(std::uint16_t port, const std::string& user, const std::string& password,
                               const HTTP2MemoryClient::Receiving& receiving)
    : tls_(std::make_unique<TLS>()), protocol_(receiving), authorization_("Basic " + Base64(user + ":" + password)) {
  TLS& t = *tls_;
  t.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (t.fd < 0) throw std::runtime_error("socket failed");
  // The handshake runs on a blocking socket, so these limits keep a silent server from stalling
  // it; they apply to each read or write, not to the handshake as a whole.
  timeval tenSeconds{10, 0};
  ::setsockopt(t.fd, SOL_SOCKET, SO_RCVTIMEO, &tenSeconds, sizeof tenSeconds);
  ::setsockopt(t.fd, SOL_SOCKET, SO_SNDTIMEO, &tenSeconds, sizeof tenSeconds);
  int one = 1;
  ::setsockopt(t.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(t.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  t.context = SSL_CTX_new(TLS_client_method());
  if (t.context == nullptr) throw std::runtime_error("SSL_CTX_new failed");
  // ALPN wants each name preceded by its length, with no terminating zero: 2, then the two bytes
  // of "h2". It is set before SSL_new, which copies the context's settings.
  static constexpr unsigned char kH2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(t.context, kH2, sizeof kH2);
  t.ssl = SSL_new(t.context);
  if (t.ssl == nullptr) throw std::runtime_error("SSL_new failed");
  SSL_set_fd(t.ssl, t.fd);
  if (SSL_connect(t.ssl) != 1) throw std::runtime_error("TLS handshake failed");
  // Stays null with length 0 when the server selected nothing, so the comparison below fails for
  // that case too.
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(t.ssl, &protocol, &length);
  if (std::string(reinterpret_cast<const char*>(protocol), length) != "h2") {
    throw std::runtime_error("the server did not choose h2");
  }
  ::fcntl(t.fd, F_SETFL, ::fcntl(t.fd, F_GETFL) | O_NONBLOCK);
}

HTTP2TLSClient::~HTTP2TLSClient() = default;

std::int32_t HTTP2TLSClient::Get(const std::string& target) {
  return protocol_.Submit("GET", target, "", {{"authorization", authorization_}});
}

std::int32_t HTTP2TLSClient::Post(const std::string& target, const std::string& body) {
  return protocol_.Submit("POST", target, body, {{"authorization", authorization_}});
}

void HTTP2TLSClient::Reset(std::int32_t stream) { protocol_.Reset(stream); }

bool HTTP2TLSClient::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Taken anew each round, so that output queued while receiving leaves before the next wait,
    // and a request goes out even if `done` already holds.
    pending_ += protocol_.TakeOutput();
    if (!Flush(std::chrono::milliseconds(5000))) return done();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || closed_) return false;
    // Waiting in slices of at most 50 ms lets `done` depend on things other than this connection:
    // with 120 ms left and a quiet server the waits are about 50, 50 and 20 ms. When the
    // connection ends, `done` is asked once more, since the last bytes may have fulfilled it.
    if (!ReadAvailable(std::min(left, std::chrono::milliseconds(50)))) return done();
  }
}

const HTTP2TLSClient::Answer& HTTP2TLSClient::Await(std::int32_t stream, std::chrono::milliseconds timeout) {
  // The result is dropped: after a timeout or a lost connection the caller gets the answer as far
  // as it came and can tell by its `closed`.
  RunUntil([&] { return protocol_.At(stream).closed; }, timeout);
  return protocol_.At(stream);
}

// Writes what is pending; false when the connection failed.
bool HTTP2TLSClient::Flush(std::chrono::milliseconds timeout) {
  while (!pending_.empty()) {
    const int n = SSL_write(tls_->ssl, pending_.data(), static_cast<int>(pending_.size()));
    if (n > 0) {
      pending_.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    const int error = SSL_get_error(tls_->ssl, n);
    if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
      closed_ = true;
      return false;
    }
    // TLS may have to read before it can go on writing, so the poll waits for the direction
    // OpenSSL asked for.
    pollfd p{tls_->fd, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  }
  return true;
}

// Waits up to `wait` for bytes and hands everything readable to the protocol; false when the
// connection has ended.
bool HTTP2TLSClient::ReadAvailable(std::chrono::milliseconds wait) {
  // Bytes OpenSSL has already decrypted no longer make the socket readable, so polling first could
  // wait while data is at hand.
  if (SSL_pending(tls_->ssl) == 0) {
    pollfd p{tls_->fd, POLLIN, 0};
    // Silence is not an end: true lets RunUntil check its deadline and try again.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
  }
  char buffer[16384];
  for (;;) {
    const int n = SSL_read(tls_->ssl, buffer, sizeof buffer);
    if (n > 0) {
      protocol_.Receive(std::string(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    const int error = SSL_get_error(tls_->ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
    closed_ = true;
    return false;
  }
}

}  // namespace ornika::test
