/*
 * Offers blocking calls on top of Asio's asynchronous operations: each connect, handshake, write
 * and read is started through RunWithDeadline, which runs the io_context on the calling thread
 * until the operation has finished. HTTPSClient builds HTTP/1.1 messages and keeps its stream in
 * an optional that is empty while there is no connection; TryRequest fills it when needed and
 * drops it after a failed exchange. RawTLSConnection holds one stream for its whole life and picks
 * TLS or plain TCP for each transfer by its `handshaken` flag.
 */
#include "support/https_client.hpp"

#include <openssl/ssl.h>
#include <strings.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <stdexcept>

namespace ornika::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;

// Comparing the sizes first keeps strncasecmp within both views, which need not end in a zero, and
// stops "Content" from matching "Content-Length".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Runs one asynchronous operation on `ioc` until it completes or `timeout` passes (the stream
// then fails the operation with beast::error::timeout and closes the socket).
template <class Start>
beast::error_code RunWithDeadline(asio::io_context& ioc, beast::tcp_stream& lowest, std::chrono::milliseconds timeout,
                                  Start&& start) {
  beast::error_code result = asio::error::would_block;
  // Set before the operation starts, because the stream applies the expiry to operations begun
  // afterwards.
  lowest.expires_after(timeout);
  // The extra parameters swallow what differs between operations, an endpoint for a connect or a
  // byte count for a transfer, so one handler fits all. Capturing `result` by reference works
  // because run() returns before this function does.
  start([&result](beast::error_code ec, auto&&...) { result = ec; });
  // A previous run() that ran out of work leaves the context stopped; without restart() the next
  // run() would return at once and `result` would still be would_block.
  ioc.restart();
  ioc.run();
  return result;
}

// Must be called before a Stream is made from `ctx`, since the stream's SSL object takes over the
// context's settings when it is created.
void ConfigureContext(ssl::context& ctx, const ClientOptions& options) {
  ctx.set_verify_mode(ssl::verify_none);
  if (options.minTLSVersion != 0) SSL_CTX_set_min_proto_version(ctx.native_handle(), options.minTLSVersion);
  if (options.maxTLSVersion != 0) SSL_CTX_set_max_proto_version(ctx.native_handle(), options.maxTLSVersion);
}

// A TCP connection to host:port, with the TLS handshake when `handshake` is set.
beast::error_code Connect(asio::io_context& ioc, Stream& stream, const std::string& host, std::uint16_t port,
                          std::chrono::milliseconds timeout, bool handshake) {
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return ec;
  auto& lowest = beast::get_lowest_layer(stream);
  ec = RunWithDeadline(ioc, lowest, timeout, [&](auto handler) { lowest.async_connect(endpoints, handler); });
  // The handshake gets the full timeout again: with 30 s, connect and handshake together may take
  // up to 60 s.
  if (ec || !handshake) return ec;
  return RunWithDeadline(ioc, lowest, timeout,
                         [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });
}

}  // namespace

std::string HTTPResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

// Tells a missing header from one with an empty value, for which Header returns "" alike.
bool HTTPResponse::HasHeader(std::string_view name) const {
  for (const auto& field : headers) {
    if (SameName(field.first, name)) return true;
  }
  return false;
}

// The stream uses `ioc` and `ctx`, so it is declared after them and thus destroyed before them.
struct HTTPSClient::State {
  std::string host;
  std::uint16_t port;
  ClientOptions options;
  asio::io_context ioc;
  ssl::context ctx{ssl::context::tls_client};
  std::optional<Stream> stream;  // set while connected
  // May hold bytes read beyond one response; they belong to the next one on the same connection,
  // so Open clears them for a new connection.
  beast::flat_buffer buffer;
  std::string authorization;
  int opened = 0;

  std::string Open() {
    stream.emplace(ioc, ctx);
    buffer.clear();
    // Counted before the attempt, so a failed connect counts as well.
    ++opened;
    const beast::error_code ec = Connect(ioc, *stream, host, port, options.timeout, true);
    if (ec) {
      // An engaged `stream` means connected; emptying it makes the next request try again.
      stream.reset();
      return "connect: " + ec.message();
    }
    return {};
  }

  // Closes the TCP socket without a TLS close notification. Does nothing when there is no stream,
  // so it may be called repeatedly.
  void Drop() {
    if (!stream) return;
    beast::error_code ignored;
    beast::get_lowest_layer(*stream).socket().close(ignored);
    stream.reset();
  }
};

// Does not connect yet; the first request does.
HTTPSClient::HTTPSClient(std::string host, std::uint16_t port, ClientOptions options)
    : state_(std::make_unique<State>()) {
  state_->host = std::move(host);
  state_->port = port;
  state_->options = options;
  ConfigureContext(state_->ctx, options);
}

HTTPSClient::~HTTPSClient() {
  // A moved-from client has no State, and Close would dereference it.
  if (state_) Close();
}

HTTPSClient::HTTPSClient(HTTPSClient&&) noexcept = default;
HTTPSClient& HTTPSClient::operator=(HTTPSClient&&) noexcept = default;

void HTTPSClient::SetBasicAuth(const std::string& user, const std::string& password) {
  const std::string credentials = user + ":" + password;
  std::string encoded(beast::detail::base64::encoded_size(credentials.size()), '\0');
  encoded.resize(beast::detail::base64::encode(encoded.data(), credentials.data(), credentials.size()));
  state_->authorization = "Basic " + encoded;
}

void HTTPSClient::ClearBasicAuth() { state_->authorization.clear(); }

// Returns an error for transport failures alone; an HTTP error status is a normal result. Nothing
// is retried: a failed write or read drops the connection, so leftovers of a broken exchange
// cannot reach the next request, which connects anew.
std::expected<HTTPResponse, std::string> HTTPSClient::TryRequest(std::string_view method, std::string_view target,
                                                                 std::string_view body, const HeaderList& headers) {
  State& s = *state_;
  if (!s.stream) {
    if (auto err = s.Open(); !err.empty()) return std::unexpected(err);
  }
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, s.host + ":" + std::to_string(s.port));
  if (!s.authorization.empty()) req.set(http::field::authorization, s.authorization);
  bool sizeGiven = false;
  for (const auto& [name, value] : headers) {
    // insert adds without replacing, so repeated names are all sent, and a Host or Authorization
    // given here goes out beside the one set above.
    req.insert(name, value);
    sizeGiven = sizeGiven || SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding");
  }
  req.body() = std::string(body);
  // prepare_payload derives the framing from the body, such as "Content-Length: 3" for "abc". It
  // is skipped when the caller gave a framing header, so that a deliberately wrong size goes out
  // unchanged.
  if (!sizeGiven) req.prepare_payload();

  auto& lowest = beast::get_lowest_layer(*s.stream);
  beast::error_code ec = RunWithDeadline(s.ioc, lowest, s.options.timeout,
                                         [&](auto handler) { http::async_write(*s.stream, req, handler); });
  if (ec) {
    s.Drop();
    return std::unexpected("write: " + ec.message());
  }
  http::response_parser<http::string_body> parser;
  // Raises the parser's limit to 1 GiB (1 << 30 bytes); a larger body makes the read fail.
  parser.body_limit(std::uint64_t{1} << 30);
  // An answer to HEAD may announce a Content-Length but carries no body; without this the parser
  // would wait for it until the deadline.
  if (method == "HEAD") parser.skip(true);
  ec = RunWithDeadline(s.ioc, lowest, s.options.timeout,
                       [&](auto handler) { http::async_read(*s.stream, s.buffer, parser, handler); });
  if (ec) {
    s.Drop();
    return std::unexpected("read: " + ec.message());
  }
  const auto& res = parser.get();
  HTTPResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& field : res) out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = res.body();
  if (!res.keep_alive()) s.Drop();
  return out;
}

HTTPResponse HTTPSClient::Request(std::string_view method, std::string_view target, std::string_view body,
                                  const HeaderList& headers) {
  auto res = TryRequest(method, target, body, headers);
  // The message names the request and then the failed stage, in the form "GET /x: connect:
  // reason".
  if (!res) throw std::runtime_error(std::string(method) + " " + std::string(target) + ": " + res.error());
  return *res;
}

void HTTPSClient::Close() { state_->Drop(); }

// Reflects this side's state: a close by the server goes unnoticed until the next request fails on
// it.
bool HTTPSClient::Connected() const { return state_->stream.has_value(); }

int HTTPSClient::ConnectionsOpened() const { return state_->opened; }

std::string HTTPSClient::TLSVersion() const {
  if (!state_->stream) return {};
  return SSL_get_version(state_->stream->native_handle());
}

struct RawTLSConnection::State {
  asio::io_context ioc;
  ssl::context ctx{ssl::context::tls_client};
  std::optional<Stream> stream;
  std::chrono::milliseconds timeout{};
  // Chooses the layer for Send and Read: the TLS stream when true, the TCP stream below it when
  // false.
  bool handshaken = false;
  beast::error_code connectError;
};

RawTLSConnection::RawTLSConnection(const std::string& host, std::uint16_t port, bool handshake,
                                   std::chrono::milliseconds timeout)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.timeout = timeout;
  ConfigureContext(s.ctx, {});
  s.stream.emplace(s.ioc, s.ctx);
  s.connectError = Connect(s.ioc, *s.stream, host, port, timeout, handshake);
  if (s.connectError) throw std::runtime_error("connect: " + s.connectError.message());
  // Reached after a successful Connect, so the flag is never set for a handshake that failed.
  s.handshaken = handshake;
}

RawTLSConnection::~RawTLSConnection() {
  beast::error_code ignored;
  // `stream` needs no check here: the constructor fills it before anything else can use it, and no
  // method empties it.
  beast::get_lowest_layer(*state_->stream).socket().close(ignored);
}

// On failure `handshaken` keeps its value, so after a failed first handshake Send and Read go on
// with plain TCP.
std::string RawTLSConnection::Handshake() {
  State& s = *state_;
  const beast::error_code ec = RunWithDeadline(s.ioc, beast::get_lowest_layer(*s.stream), s.timeout, [&](auto handler) {
    s.stream->async_handshake(ssl::stream_base::client, handler);
  });
  if (ec) return ec.message();
  s.handshaken = true;
  return {};
}

std::string RawTLSConnection::Send(std::string_view bytes) {
  State& s = *state_;
  auto& lowest = beast::get_lowest_layer(*s.stream);
  // Refers to the caller's bytes without copying them, which is enough because the write has
  // finished when RunWithDeadline returns.
  const auto buffer = asio::buffer(bytes.data(), bytes.size());
  const beast::error_code ec = RunWithDeadline(s.ioc, lowest, s.timeout, [&](auto handler) {
    if (s.handshaken) {
      asio::async_write(*s.stream, buffer, handler);
    } else {
      asio::async_write(lowest, buffer, handler);
    }
  });
  return ec ? ec.message() : std::string();
}

RawTLSConnection::ReadResult RawTLSConnection::ReadUntil(std::string_view text, std::chrono::milliseconds timeout) {
  // An empty `text` would be found at position 0 at once; the check makes it match nothing
  // instead, which ReadUntilClosed relies on to read to the end.
  return Read([text](const std::string& data) { return !text.empty() && data.find(text) != std::string::npos; },
              timeout);
}

RawTLSConnection::ReadResult RawTLSConnection::ReadBytes(std::size_t size, std::chrono::milliseconds timeout) {
  // May return more than asked, as data comes in chunks: for size 10, two chunks of 6 bytes give
  // 12. Size 0 returns without reading.
  return Read([size](const std::string& data) { return data.size() >= size; }, timeout);
}

void RawTLSConnection::ShutdownSend() {
  beast::error_code ignored;
  beast::get_lowest_layer(*state_->stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
}

RawTLSConnection::ReadResult RawTLSConnection::Read(const std::function<bool(const std::string&)>& enough,
                                                    std::chrono::milliseconds timeout) {
  State& s = *state_;
  auto& lowest = beast::get_lowest_layer(*s.stream);
  // Starts empty on each call, so bytes an earlier call received beyond its goal are found in that
  // call's result and not here.
  ReadResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[4096];
  while (!enough(result.data)) {
    // Each read gets what remains of the time, so the limit holds for the whole call however many
    // small chunks arrive.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    std::size_t got = 0;
    const beast::error_code ec = RunWithDeadline(s.ioc, lowest, left, [&](auto handler) {
      // RunWithDeadline's handler keeps just the error, so this wrapper stores the byte count
      // first and then passes the error on.
      auto done = [&got, handler](beast::error_code e, std::size_t n) mutable {
        got = n;
        handler(e);
      };
      if (s.handshaken) {
        s.stream->async_read_some(asio::buffer(chunk), done);
      } else {
        lowest.async_read_some(asio::buffer(chunk), done);
      }
    });
    // Appended before the error is looked at, so bytes delivered along with one are not lost.
    result.data.append(chunk, got);
    // Running out of time leaves `closed` false; any other error, such as an end of stream or a
    // reset, counts as the peer ending the connection.
    if (ec == beast::error::timeout) break;
    if (ec) {
      result.closed = true;
      break;
    }
  }
  return result;
}

RawTLSConnection::ReadResult RawTLSConnection::ReadUntilClosed(std::chrono::milliseconds timeout) {
  return ReadUntil({}, timeout);
}

}  // namespace ornika::test
