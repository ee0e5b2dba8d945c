// The request and response as handlers see them: plain values, no sockets, no TLS, so that
// routing, authentication and every endpoint handler are tested without a network.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornika {

class TSEDeviceList;

// Header fields; names compare without regard to letter case.
class HeaderMap {
 public:
  // The first value of the field, or the empty text.
  [[nodiscard]] std::string Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  // Replaces every value of the field.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;      // "GET", "POST", ...
  std::string target;      // the URL as received: path and query, still encoded
  std::string path;        // the decoded path
  std::string rawQuery;    // the query after '?', still encoded ("" when none)
  HeaderMap headers;
  std::string body;
  std::string remoteAddr;  // "address:port", IPv6 as "[address]:port"
  // Requested by the server when the client can no longer receive the answer (the connection
  // closed, or the HTTP/2 stream was reset); a handler that waits gives up then. The default is
  // never requested.
  std::stop_token clientGone;

  // The first value of a query parameter (decoded), or nullopt when absent.
  [[nodiscard]] std::optional<std::string> QueryValue(std::string_view name) const;
};

// A handler answers through this; the server sends what it holds once the handler returns.
class ResponseWriter {
 public:
  HeaderMap& Header() { return headers_; }
  // The first call fixes the status; later calls are ignored.
  void WriteHeader(int status);
  // Appends to the body; fixes status 200 if none was written.
  void Write(std::string_view data);

  [[nodiscard]] int Status() const { return status_ == 0 ? 200 : status_; }
  [[nodiscard]] bool HeaderWritten() const { return status_ != 0; }
  [[nodiscard]] const HeaderMap& Headers() const { return headers_; }
  [[nodiscard]] const std::string& Body() const { return body_; }

  // What to do when the answer cannot be delivered (the client went away before or while it
  // was sent): a handler that handed the client something in its answer (a lock) takes it back.
  void OnUndelivered(std::function<void()> hook) { undelivered_ = std::move(hook); }
  // The server's side: runs the hook, at most once.
  void Undelivered();
  [[nodiscard]] bool HasUndeliveredHook() const { return static_cast<bool>(undelivered_); }

 private:
  HeaderMap headers_;
  int status_ = 0;
  std::string body_;
  std::function<void()> undelivered_;
};

// Named path segments of the matched route, in route order.
class RouteParams {
 public:
  RouteParams() = default;
  explicit RouteParams(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {}
  // The first value with this name, or the empty text.
  [[nodiscard]] std::string ByName(std::string_view name) const;
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& Values() const { return values_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// What the router calls for a matched route.
using RouteHandler = std::function<void(ResponseWriter&, const Request&, const RouteParams&)>;

// The form of every endpoint handler.
using ornikaHTTPHandler = std::function<void(TSEDeviceList&, ResponseWriter&, const Request&, const RouteParams&)>;

// The plain-text error writer: Content-Type "text/plain; charset=utf-8", X-Content-Type-Options
// "nosniff", the status, then the message and one line break.
void HTTPError(ResponseWriter& w, std::string_view message, int status);

}  // namespace ornika
