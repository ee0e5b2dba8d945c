#include "restapi/connection.hpp"

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

namespace ornika {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

bool SameText(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Errors that mean the client sent something that is not a valid HTTP request (as opposed to a
// closed, reset or stalled connection).
bool IsMalformedRequest(const beast::error_code& ec) {
  if (ec.category() != http::make_error_code(http::error::bad_target).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::need_more;
}

bool IsTooLarge(const beast::error_code& ec) {
  return ec == http::error::header_limit || ec == http::error::body_limit;
}

// The IMF-fixdate of now, as every answer carries it.
std::string HTTPDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, n);
}

// The request as handlers see it, or nullopt when its target is not a path, an absolute URL or "*".
std::optional<Request> ToRequest(const http::request<http::string_body>& message, const std::string& remoteAddr) {
  Request r;
  r.method = std::string(message.method_string());
  r.target = std::string(message.target());
  if (r.target == "*") {
    r.path = "*";
  } else {
    if (r.target.empty()) return std::nullopt;
    const auto url = r.target.front() == '/' ? boost::urls::parse_origin_form(r.target)
                                             : boost::urls::parse_absolute_uri(r.target);
    if (!url) return std::nullopt;
    r.path = url->path();
    if (r.path.empty()) r.path = "/";
    if (url->has_query()) r.rawQuery = std::string(url->encoded_query());
  }
  for (const auto& field : message) r.headers.Add(field.name_string(), std::string(field.value()));
  r.body = message.body();
  r.remoteAddr = remoteAddr;
  return r;
}

class Session {
 public:
  Session(asio::io_context& ioc, TLSStream& stream, const std::string& remoteAddr, const RequestHandler& handler,
          const ServerOptions& options, const std::atomic<bool>& stopping)
      : ioc_(ioc), stream_(stream), remoteAddr_(remoteAddr), handler_(handler), options_(options), stopping_(stopping) {}

  void Run() {
    auto deadline = Clock::now() + options_.requestDeadline;
    if (RunUntil(deadline, [&](auto done) { stream_.async_handshake(TLSStream::server, done); })) return;
    while (!stopping_.load()) {
      const auto next = ServeOne(deadline);
      if (!next) return;
      deadline = *next;
    }
  }

 private:
  using Parser = http::request_parser<http::string_body>;

  // Runs one asynchronous operation to its end or to the deadline (the stream then fails it with
  // beast::error::timeout and closes the socket). Returns its error.
  template <class Start>
  beast::error_code RunUntil(Clock::time_point deadline, Start&& start) {
    beast::error_code result = asio::error::would_block;
    beast::get_lowest_layer(stream_).expires_at(deadline);
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc_.restart();
    ioc_.run();
    return result;
  }

  // Reads, handles and answers one request. The deadline for the next request, or nullopt when
  // the connection is over.
  std::optional<Clock::time_point> ServeOne(Clock::time_point deadline) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(options_.maxHeadBytes));
    parser.body_limit(options_.maxBodyBytes);
    beast::error_code ec = RunUntil(deadline, [&](auto done) { http::async_read_header(stream_, buffer_, parser, done); });
    if (!ec && ExpectsContinue(parser.get())) {
      ec = RunUntil(deadline, [&](auto done) { asio::async_write(stream_, asio::buffer(kContinue), done); });
    }
    if (!ec && !parser.is_done()) {
      ec = RunUntil(deadline, [&](auto done) { http::async_read(stream_, buffer_, parser, done); });
    }
    if (ec) {
      if (IsTooLarge(ec)) AnswerAndClose(413, "Request Entity Too Large");
      else if (IsMalformedRequest(ec)) AnswerAndClose(400, "Bad Request");
      return std::nullopt;
    }

    const auto& message = parser.get();
    const bool keepAlive = message.keep_alive() && !stopping_.load();
    auto request = ToRequest(message, remoteAddr_);
    if (!request) {
      AnswerAndClose(400, "Bad Request");
      return std::nullopt;
    }
    ResponseWriter w;
    handler_(w, *request);  // no deadline: a handler may wait as long as it needs
    if (!Write(w, message.method() == http::verb::head, message.version(), keepAlive)) return std::nullopt;
    if (!keepAlive) {
      Shutdown();
      return std::nullopt;
    }
    return Clock::now() + options_.requestDeadline;
  }

  static bool ExpectsContinue(const http::request<http::string_body>& message) {
    return message.version() >= 11 && SameText(message[http::field::expect], "100-continue");
  }

  bool Write(const ResponseWriter& w, bool headRequest, unsigned version, bool keepAlive) {
    http::response<http::string_body> res;
    res.version(version);
    res.result(static_cast<unsigned>(w.Status()));
    for (const auto& [name, value] : w.Headers().Fields()) res.insert(name, value);
    if (res.find(http::field::date) == res.end()) res.set(http::field::date, HTTPDate());
    res.content_length(w.Body().size());
    if (!headRequest) res.body() = w.Body();  // a HEAD answer announces the length, sends no body
    res.keep_alive(keepAlive);
    const auto ec = RunUntil(Clock::now() + options_.requestDeadline,
                             [&](auto done) { http::async_write(stream_, res, done); });
    return !ec;
  }

  // Answers a request that never reaches the handler, then ends the connection: the rest of
  // the request cannot be told apart from a next one.
  void AnswerAndClose(int status, std::string_view text) {
    ResponseWriter w;
    HTTPError(w, text, status);
    if (Write(w, false, 11, false)) Shutdown();
  }

  // Sends the TLS close notification and waits a short time for the client's.
  void Shutdown() {
    RunUntil(Clock::now() + options_.tlsShutdownTimeout, [&](auto done) { stream_.async_shutdown(done); });
  }

  asio::io_context& ioc_;
  TLSStream& stream_;
  const std::string& remoteAddr_;
  const RequestHandler& handler_;
  const ServerOptions& options_;
  const std::atomic<bool>& stopping_;
  beast::flat_buffer buffer_;  // bytes read beyond one request stay for the next
};

}  // namespace

void ServeConnection(asio::io_context& ioc, TLSStream& stream, const std::string& remoteAddr,
                     const RequestHandler& handler, const ServerOptions& options, const std::atomic<bool>& stopping) {
  Session(ioc, stream, remoteAddr, handler, options, stopping).Run();
}

}  // namespace ornika
