#include "http/http1_request_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ornika {
namespace {

using Progress = HTTP1RequestReader::Progress;

HTTP1RequestReader::Limits SmallLimits() {
  HTTP1RequestReader::Limits l;
  l.maxHeadBytes = 1024;
  l.maxBodyBytes = 4096;
  l.maxChunkExtensionBytes = 100;
  l.maxChunkExtensionsTotalBytes = 300;
  return l;
}

struct Outcome {
  Progress progress = Progress::NeedMore;
  int status = 0;                // of a refusal
  std::size_t mostBuffered = 0;  // the most bytes left unparsed after any feed
};

// Feeds `bytes` in pieces of `piece` bytes (0: all at once), as a connection does with what it
// reads, until the reader is done or refuses.
Outcome Read(HTTP1RequestReader& reader, const std::string& bytes, std::size_t piece) {
  boost::beast::flat_buffer buffer;
  Outcome out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
    const auto space = buffer.prepare(n);
    bytes.copy(static_cast<char*>(space.data()), n, at);
    buffer.commit(n);
    at += n;
    out.progress = reader.Feed(buffer);
    out.mostBuffered = std::max(out.mostBuffered, buffer.size());
    if (out.progress == Progress::Refused) out.status = reader.Refused().status;
    if (out.progress != Progress::NeedMore) break;
  }
  return out;
}

const std::string kChunkedHead = "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(HTTP1RequestReaderTest, ChunkExtensionsAndTrailersStayWithinTheLimits) {
  struct Case {
    const char* name;
    std::string bytes;
    int status;  // 0: read in full
  };
  const std::string ext99 = std::string(";").append(98, 'e');
  const Case cases[] = {
      {"a plain chunked body", kChunkedHead + "3\r\nabc\r\n0\r\n\r\n", 0},
      {"extensions within the bounds", kChunkedHead + "1" + ext99 + "\r\nx\r\n0;last\r\n\r\n", 0},
      {"one chunk's extensions over their bound", kChunkedHead + "1" + ext99 + "ee\r\nx\r\n0\r\n\r\n", 413},
      {"a chunk line that never ends", kChunkedHead + "1;" + std::string(100000, 'e'), 413},
      {"extensions of all chunks over their bound", kChunkedHead + Repeat("1" + ext99 + "\r\nx\r\n", 4) + "0\r\n\r\n",
       413},
      {"trailers within what the head left", kChunkedHead + "1\r\nx\r\n0\r\nX-T: " + std::string(800, 't') + "\r\n\r\n",
       0},
      {"trailers beyond what the head left",
       kChunkedHead + "1\r\nx\r\n0\r\nX-T: " + std::string(1000, 't') + "\r\n\r\n", 431},
      {"a trailer field larger than any field may be",
       kChunkedHead + "1\r\nx\r\n0\r\nX-T: " + std::string(65600, 'a') + "\r\n\r\n", 431},
      {"many trailer fields", kChunkedHead + "1\r\nx\r\n0\r\n" + Repeat("X-T: " + std::string(60, 'a') + "\r\n", 500),
       431},
      {"a chunked body over the body limit", kChunkedHead + "1001\r\n" + std::string(4097, 'b') + "\r\n0\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1000}, std::size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", fed in pieces of " + std::to_string(piece));
      HTTP1RequestReader reader(SmallLimits());
      const Outcome out = Read(reader, c.bytes, piece);
      if (c.status == 0) {
        EXPECT_EQ(out.progress, Progress::Done);
      } else {
        EXPECT_EQ(out.progress, Progress::Refused);
        EXPECT_EQ(out.status, c.status);
      }
      // Unparsed bytes never pile up beyond the head's size and one chunk's line.
      if (piece != 0) {
        EXPECT_LE(out.mostBuffered, 1024U + 100U + 64U + piece);
      }
    }
  }
}

TEST(HTTP1RequestReaderTest, TrailerFieldsAreNotHandedOnAsHeaderFields) {
  HTTP1RequestReader reader(SmallLimits());
  const std::string bytes =
      "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nX-Head: 1\r\n\r\n"
      "3\r\nabc\r\n0\r\nAuthorization: Basic b3JuaWthOjEyMzQ1Ng==\r\nX-Head: 2\r\n\r\n";
  ASSERT_EQ(Read(reader, bytes, 0).progress, Progress::Done);
  const auto& request = reader.Request();
  EXPECT_EQ(request.body(), "abc");
  EXPECT_EQ(request.count("Authorization"), 0U);
  EXPECT_EQ(request.count("X-Head"), 1U);
  EXPECT_EQ(request["X-Head"], "1");
}

TEST(HTTP1RequestReaderTest, FramingMustBeUnambiguous) {
  struct Case {
    const char* name;
    std::string head;
    int status;  // 0: accepted
  };
  const Case cases[] = {
      {"chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n", 0},
      {"chunked in capitals", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: CHUNKED\r\n", 0},
      {"no body", "GET / HTTP/1.1\r\nHost: h\r\n", 0},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n", 0},
      {"an empty Host", "GET / HTTP/1.1\r\nHost:\r\n", 0},
      {"an unknown coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: xchunked\r\n", 501},
      {"identity", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n", 501},
      {"gzip under chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
      {"chunked not last", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\n", 400},
      {"chunked twice in two fields",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
      {"an empty element", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: , chunked\r\n", 400},
      {"an unknown coding with a length",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nContent-Length: 1\r\n", 501},
      {"chunked with a length", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n",
       400},
      {"HTTP/1.0 chunked", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", 400},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n", 400},
      {"two Host fields in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTP1RequestReader reader(SmallLimits());
    const bool chunked = c.head.find("Transfer-Encoding") != std::string::npos && c.status == 0;
    const Outcome out = Read(reader, c.head + "\r\n" + (chunked ? "0\r\n\r\n" : ""), 0);
    if (c.status == 0) {
      EXPECT_EQ(out.progress, Progress::Done);
    } else {
      EXPECT_EQ(out.progress, Progress::Refused);
      EXPECT_EQ(out.status, c.status);
      EXPECT_FALSE(reader.Refused().reason.empty()) << "a reason for the debug line";
    }
  }
}

TEST(HTTP1RequestReaderTest, WhatTheParserThrowsBecomesARefusal) {
  // Limits this large let a field grow past what the parser's fields can hold: they throw.
  HTTP1RequestReader::Limits limits = SmallLimits();
  limits.maxHeadBytes = 128 * 1024;
  HTTP1RequestReader reader(limits);
  const Outcome out = Read(reader, "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(65600, 'a') + "\r\n\r\n", 0);
  EXPECT_EQ(out.progress, Progress::Refused);
  EXPECT_EQ(out.status, 431);
}

TEST(HTTP1RequestReaderTest, KeepsTheNextRequestForLater) {
  HTTP1RequestReader reader(SmallLimits());
  boost::beast::flat_buffer buffer;
  const std::string bytes = "POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nokGET /b HTTP/1.1\r\n";
  const auto space = buffer.prepare(bytes.size());
  bytes.copy(static_cast<char*>(space.data()), bytes.size());
  buffer.commit(bytes.size());
  ASSERT_EQ(reader.Feed(buffer), Progress::Done);
  EXPECT_EQ(reader.Request().body(), "ok");
  EXPECT_EQ(std::string(static_cast<const char*>(buffer.data().data()), buffer.size()), "GET /b HTTP/1.1\r\n");
}

}  // namespace
}  // namespace ornika
