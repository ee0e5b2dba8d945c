// Reads one HTTP/1.1 request out of the bytes a connection has received, within the request's
// limits: the head (request line and header fields) within its size, the body within its size,
// and for a chunked body each chunk's extensions, all extensions together, and the trailer
// section, which counts against the head's size. Bytes that cannot yet be parsed (a line not
// complete) never grow beyond what the limits allow, whatever the client sends. The framing
// itself must be unambiguous: a Transfer-Encoding other than exactly "chunked" is refused, and so
// is a request with more than one Host field or an HTTP/1.1 request without one.
//
// Nothing here throws: whatever the parser throws becomes a refusal. No sockets: a connection
// hands over what it read, so every rule is tested on plain bytes.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/limits.hpp"

namespace ornika {

// The answer to a request that is not read to its end: the rest of its bytes cannot be told
// apart from a next request, so the connection ends after it.
struct Refusal {
  int status = 400;
  std::string_view text = "Bad Request";
  std::string reason;  // what was wrong, for a debug line
};

// A framing rule that a complete request head breaks (Transfer-Encoding, Host), or nullopt.
[[nodiscard]] std::optional<Refusal> CheckFraming(const boost::beast::http::request_header<>& head);

class HTTP1RequestReader {
 public:
  using Message = boost::beast::http::request<boost::beast::http::string_body>;

  struct Limits {
    std::size_t maxHeadBytes = kMaxRequestHeadBytes;
    std::uint64_t maxBodyBytes = kMaxRequestBodyBytes;
    std::size_t maxChunkExtensionBytes = kMaxChunkExtensionBytes;
    std::size_t maxChunkExtensionsTotalBytes = kMaxChunkExtensionsTotalBytes;
  };

  enum class Progress { NeedMore, Done, Refused };

  explicit HTTP1RequestReader(const Limits& limits);
  HTTP1RequestReader(const HTTP1RequestReader&) = delete;
  HTTP1RequestReader& operator=(const HTTP1RequestReader&) = delete;
  HTTP1RequestReader(HTTP1RequestReader&&) = delete;
  HTTP1RequestReader& operator=(HTTP1RequestReader&&) = delete;
  ~HTTP1RequestReader() = default;

  // Parses what it can of `buffer` and consumes it; what is left belongs to a line not yet
  // complete, or, once Done, to the next request.
  Progress Feed(boost::beast::flat_buffer& buffer);

  [[nodiscard]] bool HeadReceived() const { return headReceived_; }
  // The request head, once HeadReceived.
  [[nodiscard]] const Message& Head() const { return parser_.get(); }
  // The request, once Done: the header fields as the client sent them, without the trailer
  // fields (handlers never see those as if they were header fields).
  [[nodiscard]] Message& Request() { return parser_.get(); }
  // Why the request is refused, once Refused.
  [[nodiscard]] const Refusal& Refused() const { return refusal_; }

 private:
  Progress Step(boost::beast::flat_buffer& buffer);
  Progress Refuse(Refusal r);
  void OnChunkHeader(std::uint64_t size, std::string_view extensions, boost::beast::error_code& ec);
  // The most bytes one step may look at: a chunk's line, or the last chunk with the trailer
  // section, must fit in it.
  [[nodiscard]] std::size_t StepBytes() const;
  void DropTrailerFields();

  const Limits limits_;
  boost::beast::http::request_parser<boost::beast::http::string_body> parser_;
  std::function<void(std::uint64_t, std::string_view, boost::beast::error_code&)> onChunkHeader_;
  bool headReceived_ = false;
  std::size_t headBytes_ = 0;  // of the head, as far as it was consumed
  std::size_t headFields_ = 0;
  std::size_t extensionBytes_ = 0;
  std::optional<Refusal> chunkRefusal_;  // set by the chunk header callback
  Refusal refusal_;
};

}  // namespace ornika
