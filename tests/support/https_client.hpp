// A small synchronous HTTPS client for tests, and a raw TLS connection for sending partial or
// malformed requests.
//
//   test::HTTPSClient client("127.0.0.1", port);
//   client.SetBasicAuth("ornika", "123456");
//   test::HTTPResponse res = client.Get("/ornika/api/v1/tses");
//   EXPECT_EQ(res.status, 200);
//   EXPECT_EQ(res.Header("Content-Type"), "application/json");
//
// The client keeps its connection alive between requests (HTTP/1.1) and opens a new one when the
// server closed it or answered "Connection: close". It does not verify the server's certificate.
// Every network operation has a deadline (ClientOptions::timeout), so a test never hangs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ornika::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HTTPResponse {
  int status = 0;
  HeaderList headers;  // as received, in order
  std::string body;

  // The first value of the header (names compared without regard to case), or "".
  [[nodiscard]] std::string Header(std::string_view name) const;
  [[nodiscard]] bool HasHeader(std::string_view name) const;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{30000};  // for each connect, handshake, request and answer
  int minTLSVersion = 0;                     // e.g. TLS1_2_VERSION; 0: the library's default
  int maxTLSVersion = 0;                     // e.g. TLS1_2_VERSION; 0: the library's default
};

class HTTPSClient {
 public:
  HTTPSClient(std::string host, std::uint16_t port, ClientOptions options = {});
  ~HTTPSClient();
  HTTPSClient(HTTPSClient&&) noexcept;
  HTTPSClient& operator=(HTTPSClient&&) noexcept;

  // Sends "Authorization: Basic base64(user:password)" with every following request.
  void SetBasicAuth(const std::string& user, const std::string& password);
  void ClearBasicAuth();

  // One request over the kept-alive connection (connecting first when there is none). `headers`
  // are sent as given, after Host and Authorization. The error text tells what failed.
  std::expected<HTTPResponse, std::string> TryRequest(std::string_view method, std::string_view target,
                                                      std::string_view body = {}, const HeaderList& headers = {});
  // The same, throwing std::runtime_error on failure.
  HTTPResponse Request(std::string_view method, std::string_view target, std::string_view body = {},
                       const HeaderList& headers = {});
  HTTPResponse Get(std::string_view target) { return Request("GET", target); }
  HTTPResponse Post(std::string_view target, std::string_view body) { return Request("POST", target, body); }

  // Closes the connection (the next request opens a new one).
  void Close();
  [[nodiscard]] bool Connected() const;
  // How many connections this client has opened so far: tells whether keep-alive reused one.
  [[nodiscard]] int ConnectionsOpened() const;
  // The TLS version of the current connection ("TLSv1.3"), or "" when not connected.
  [[nodiscard]] std::string TLSVersion() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One TLS (or plain TCP) connection that sends exactly the bytes it is given and reads whatever
// comes back, for tests of stalled, partial, oversized or malformed requests.
class RawTLSConnection {
 public:
  // Connects; with `handshake` false only TCP is set up (Handshake() may follow).
  RawTLSConnection(const std::string& host, std::uint16_t port, bool handshake = true,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));
  ~RawTLSConnection();
  RawTLSConnection(const RawTLSConnection&) = delete;
  RawTLSConnection& operator=(const RawTLSConnection&) = delete;

  // Each returns the error text on failure, or "" on success.
  std::string Handshake();
  std::string Send(std::string_view bytes);

  struct ReadResult {
    std::string data;     // everything received
    bool closed = false;  // the peer ended the connection (as opposed to: the time ran out)
  };
  // Reads until the peer closes the connection or `timeout` passes. When the time runs out the
  // connection is closed on this side too: read once, at the end of a test.
  ReadResult ReadUntilClosed(std::chrono::milliseconds timeout);
  // Reads until `data` holds `text` (or the peer closes, or `timeout` passes, which again closes
  // the connection on this side).
  ReadResult ReadUntil(std::string_view text, std::chrono::milliseconds timeout);
  // Reads until `data` holds at least `size` bytes (or as ReadUntil).
  ReadResult ReadBytes(std::size_t size, std::chrono::milliseconds timeout);
  // Ends the sending side of the TCP connection (no TLS close notification): the peer reads the
  // end of the stream while this side can still read.
  void ShutdownSend();

 private:
  ReadResult Read(const std::function<bool(const std::string&)>& enough, std::chrono::milliseconds timeout);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ornika::test
