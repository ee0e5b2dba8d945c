#include "http/http1_request_reader.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "http/field_lookup.hpp"

namespace ornika {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

Refusal BadRequest(std::string reason) { return {400, "Bad Request", std::move(reason)}; }
Refusal TooLarge(std::string reason) { return {413, "Request Entity Too Large", std::move(reason)}; }
Refusal FieldsTooLarge(std::string reason) { return {431, "Request Header Fields Too Large", std::move(reason)}; }
Refusal NotImplemented(std::string reason) { return {501, "Not Implemented", std::move(reason)}; }

// Room for what a chunk's line holds besides its extensions: the line break ending the previous
// chunk's data, the size in hexadecimal, the line break.
constexpr std::size_t kChunkLineOverhead = 64;

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The transfer codings of every Transfer-Encoding field, in order, each element trimmed (an
// empty element stays, as the empty text).
std::vector<std::string_view> TransferCodings(const http::request_header<>& head) {
  std::vector<std::string_view> codings;
  ForEachFieldValue(head, http::field::transfer_encoding, [&](std::string_view value) {
    for (;;) {
      const auto comma = value.find(',');
      codings.push_back(TrimSpace(value.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  });
  return codings;
}

// Whether the bytes waiting for a chunk's line begin the last chunk (its size all zeros), whose
// trailer section follows.
bool LastChunkAhead(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const auto digits = pending.find_first_not_of("0123456789abcdefABCDEF");
  const std::string_view size = pending.substr(0, digits);
  return !size.empty() && size.find_first_not_of('0') == std::string_view::npos;
}

}  // namespace

std::optional<Refusal> CheckFraming(const http::request_header<>& head) {
  const std::size_t hosts = FieldCount(head, http::field::host);
  if (hosts > 1) return BadRequest("more than one Host field");
  if (hosts == 0 && head.version() >= 11) return BadRequest("no Host field");

  const auto codings = TransferCodings(head);
  if (codings.empty()) return std::nullopt;
  // HTTP/1.0 has no transfer codings: whatever the body's length would be, it is ambiguous.
  if (head.version() < 11) return BadRequest("Transfer-Encoding in HTTP/1.0");
  const auto isChunked = [](std::string_view c) { return beast::iequals(c, "chunked"); };
  const auto chunked = std::count_if(codings.begin(), codings.end(), isChunked);
  if (chunked == 0) return NotImplemented("a transfer coding other than chunked");
  // Chunked not last, twice, or beside an empty element: the body's end cannot be told.
  if (!isChunked(codings.back()) || chunked > 1 || std::find(codings.begin(), codings.end(), "") != codings.end()) {
    return BadRequest("chunked not the one last transfer coding");
  }
  if (codings.size() > 1) return NotImplemented("a transfer coding under chunked");
  return std::nullopt;
}

HTTP1RequestReader::HTTP1RequestReader(const Limits& limits)
    : limits_(limits), onChunkHeader_([this](std::uint64_t size, std::string_view extensions, beast::error_code& ec) {
        OnChunkHeader(size, extensions, ec);
      }) {
  parser_.header_limit(static_cast<std::uint32_t>(limits_.maxHeadBytes));
  parser_.body_limit(limits_.maxBodyBytes);
  // One step per call, so that the end of the head and of each chunk's line is known exactly.
  parser_.eager(false);
  parser_.on_chunk_header(onChunkHeader_);
}

HTTP1RequestReader::Progress HTTP1RequestReader::Feed(beast::flat_buffer& buffer) {
  try {
    while (buffer.size() != 0 && !parser_.is_done()) {
      const Progress p = Step(buffer);
      if (p != Progress::Done) return p;
    }
  } catch (const std::length_error&) {
    return Refuse(FieldsTooLarge("a field beyond what the parser can hold"));
  } catch (const std::exception& e) {
    return Refuse(BadRequest(std::string("the parser failed: ") + e.what()));
  }
  return parser_.is_done() ? Progress::Done : Progress::NeedMore;
}

// Done here means: this step went through, go on.
HTTP1RequestReader::Progress HTTP1RequestReader::Step(beast::flat_buffer& buffer) {
  const bool headDone = parser_.is_header_done();
  const auto data = buffer.data();
  std::size_t offered = data.size();
  const bool bounded = headDone && parser_.chunked();
  if (bounded) offered = std::min(offered, StepBytes());

  beast::error_code ec;
  const std::size_t used = parser_.put(boost::asio::const_buffer(data.data(), offered), ec);
  const std::string_view pending(static_cast<const char*>(data.data()), offered);
  buffer.consume(used);
  if (chunkRefusal_) return Refuse(*chunkRefusal_);
  if (ec == http::error::need_more) {
    // A chunk's line, or the last chunk with its trailer section, larger than one step may take.
    if (bounded && offered == StepBytes()) {
      return Refuse(LastChunkAhead(pending) ? FieldsTooLarge("trailer section beyond the head's limit")
                                            : TooLarge("chunk line beyond its limit"));
    }
    return Progress::NeedMore;
  }
  if (!ec && used == 0 && !parser_.is_done()) return Progress::NeedMore;  // no step without a byte
  if (ec) {
    if (ec == http::error::header_limit) return Refuse(TooLarge("head beyond its limit"));
    if (ec == http::error::body_limit) return Refuse(TooLarge("body beyond its limit"));
    return Refuse(BadRequest(ec.message()));
  }
  if (!headDone) {
    headBytes_ += used;
    if (parser_.is_header_done()) {
      headReceived_ = true;
      headFields_ = static_cast<std::size_t>(std::distance(parser_.get().begin(), parser_.get().end()));
      if (auto broken = CheckFraming(parser_.get())) return Refuse(*broken);
    }
  } else if (parser_.is_done() && parser_.chunked() && headBytes_ + used > limits_.maxHeadBytes) {
    // This step took the last chunk and the trailer section.
    return Refuse(FieldsTooLarge("trailer section beyond the head's limit"));
  }
  if (parser_.is_done()) DropTrailerFields();
  return Progress::Done;
}

HTTP1RequestReader::Progress HTTP1RequestReader::Refuse(Refusal r) {
  refusal_ = std::move(r);
  return Progress::Refused;
}

void HTTP1RequestReader::OnChunkHeader(std::uint64_t, std::string_view extensions, beast::error_code& ec) {
  extensionBytes_ += extensions.size();
  if (extensions.size() > limits_.maxChunkExtensionBytes || extensionBytes_ > limits_.maxChunkExtensionsTotalBytes) {
    chunkRefusal_ = TooLarge("chunk extensions beyond their limit");
    ec = http::error::bad_chunk_extension;
  }
}

std::size_t HTTP1RequestReader::StepBytes() const {
  const std::size_t headRoom = limits_.maxHeadBytes > headBytes_ ? limits_.maxHeadBytes - headBytes_ : 0;
  return std::max(headRoom, limits_.maxChunkExtensionBytes + kChunkLineOverhead);
}

void HTTP1RequestReader::DropTrailerFields() {
  auto& fields = parser_.get();
  std::size_t index = 0;
  for (auto it = fields.begin(); it != fields.end();) {
    if (index++ < headFields_) {
      ++it;
    } else {
      it = fields.erase(it);
    }
  }
}

}  // namespace ornika
