#include "support/request_bytes.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "restapi/limits.hpp"
#include "restapi/request_target.hpp"

namespace ornika::fuzz {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr const char* kRemoteAddr = "127.0.0.1:50000";

bool IsTooLarge(const beast::error_code& ec) {
  return ec == http::error::header_limit || ec == http::error::body_limit;
}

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
  while (!bytes.empty() && out.size() < maxRequests) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes));
    parser.body_limit(kMaxRequestBodyBytes);
    parser.eager(true);
    beast::error_code ec;
    while (!ec && !parser.is_done() && !bytes.empty()) {
      const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
      bytes.remove_prefix(used);
      if (ec == http::error::need_more) return out;  // the rest of the request never came
      if (used == 0 && !ec && !parser.is_done()) return out;
    }
    if (ec) {
      out.push_back({std::nullopt, IsTooLarge(ec) ? 413 : 400, false});
      return out;
    }
    if (!parser.is_done()) return out;
    const auto& message = parser.get();
    ParsedRequest parsed{ToRequest(message), 0, message.keep_alive()};
    if (!parsed.request) parsed.refusal = 400;
    out.push_back(std::move(parsed));
    if (!out.back().request || !out.back().keepAlive) return out;
  }
  return out;
}

}  // namespace ornika::fuzz
