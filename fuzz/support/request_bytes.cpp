/*
 * Cuts raw bytes into HTTP/1.1 requests and converts each to the form handlers take, stopping
 * where a connection would. The buffer outlives the readers: each request gets a fresh one, and
 * what it leaves unread starts the next. Results are copied out, so they do not depend on a
 * reader.
 */
#include "support/request_bytes.hpp"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/http1_request_reader.hpp"
#include "http/request_target.hpp"

namespace ornika::fuzz {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* kRemoteAddr = "127.0.0.1:50000";

// As the connection turns a message into the handlers' request: nullopt for a target that is
// neither a path, an absolute URL nor "*".
std::optional<Request> ToRequest(const http::request<http::string_body>& message) {
  Request r;
  r.method = std::string(message.method_string());
  if (!SetRequestTarget(r, message.target())) return std::nullopt;
  for (const auto& field : message) r.headers.Add(field.name_string(), std::string(field.value()));
  r.body = message.body();
  r.remoteAddr = kRemoteAddr;
  return r;
}

}  // namespace

std::vector<ParsedRequest> ParseRequests(std::string_view bytes, std::size_t maxRequests) {
  std::vector<ParsedRequest> out;
  beast::flat_buffer buffer;
  const auto space = buffer.prepare(bytes.size());
  bytes.copy(static_cast<char*>(space.data()), bytes.size());
  // Bytes written to prepared space become readable only after the commit.
  buffer.commit(bytes.size());
  while (buffer.size() != 0 && out.size() < maxRequests) {
    HTTP1RequestReader reader(HTTP1RequestReader::Limits{});
    const auto progress = reader.Feed(buffer);
    if (progress == HTTP1RequestReader::Progress::NeedMore) return out;  // the rest never came
    if (progress == HTTP1RequestReader::Progress::Refused) {
      out.push_back({std::nullopt, reader.Refused().status, false});
      return out;
    }
    const auto& message = reader.Request();
    ParsedRequest parsed{ToRequest(message), 0, message.keep_alive()};
    // The reader accepted the message but its target is not usable, so the refusal is set by hand;
    // the loop then ends whatever keepAlive says.
    if (!parsed.request) parsed.refusal = 400;
    out.push_back(std::move(parsed));
    if (!out.back().request || !out.back().keepAlive) return out;
  }
  return out;
}

}  // namespace ornika::fuzz
