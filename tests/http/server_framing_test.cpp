// HTTP/1.1 framing on the wire: what the parser's limits and rules refuse reaches no handler,
// ends its connection with an answer, and leaves the server serving.
#include <gtest/gtest.h>

#include <string>

#include "server_fixture.hpp"

namespace ornika {
namespace {

TEST_F(ServerTest, OversizedTrailerIsRefusedAndTheServerServesOn) {
  StartServer(Echo);  // the limits of production
  {
    RawTLSConnection raw("127.0.0.1", Port());
    // The server refuses before it has read all of it; what it does not read is dropped.
    (void)raw.Send(
        "POST /ornika/api/v1/tses HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-T: " +
        std::string(65600, 'a') + "\r\n\r\n");
    const auto got = raw.ReadUntilClosed(10s);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.data.substr(0, 12), "HTTP/1.1 431") << got.data.substr(0, 200);
  }
  EXPECT_EQ(handled_.load(), 0);
  HTTPSClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Get("/after").status, 200);
}

TEST_F(ServerTest, AmbiguousFramingIsRefusedAndTheConnectionEnds) {
  StartServer(Echo, Quick());
  struct Case {
    const char* name;
    std::string head;
    std::string status;
  };
  const Case cases[] = {
      {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n", "501"},
      {"chunked not last", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n", "400"},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n", "400"},
      {"no Host", "GET / HTTP/1.1\r\n", "400"},
      {"a chunk's extensions beyond their bound",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(4000, 'e') + "\r\nx\r\n0\r\n",
       "413"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawTLSConnection raw("127.0.0.1", Port());
    // A request behind it on the same connection is never answered: its start is not known.
    ASSERT_EQ(raw.Send(c.head + "\r\nGET /next HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    const auto got = raw.ReadUntilClosed(10s);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.data.substr(0, 12), "HTTP/1.1 " + c.status) << got.data.substr(0, 200);
    EXPECT_EQ(got.data.find("/next"), std::string::npos) << got.data;
  }
  EXPECT_EQ(handled_.load(), 0);
}

}  // namespace
}  // namespace ornika
