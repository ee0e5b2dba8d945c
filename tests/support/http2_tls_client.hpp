// An HTTP/2 client over TLS for end-to-end tests: it offers only "h2" in ALPN, multiplexes
// requests as streams of one connection, can reset a stream, and moves bytes only while the test
// waits for something (RunUntil), so a test controls exactly what is on the wire. Every wait has
// a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "support/http2_memory_client.hpp"

namespace ornika::test {

class HTTP2TLSClient {
 public:
  using Answer = HTTP2MemoryClient::Answer;

  // Connects to 127.0.0.1:`port` and completes the TLS handshake; throws std::runtime_error when
  // that fails or the server does not choose "h2". Requests carry Basic credentials. `receiving`
  // sets the client's SETTINGS and window updates (a client that keeps its windows shut).
  HTTP2TLSClient(std::uint16_t port, const std::string& user, const std::string& password,
                 const HTTP2MemoryClient::Receiving& receiving = {});
  ~HTTP2TLSClient();
  HTTP2TLSClient(const HTTP2TLSClient&) = delete;
  HTTP2TLSClient& operator=(const HTTP2TLSClient&) = delete;

  // Opens a stream; the request goes out at the next RunUntil.
  std::int32_t Get(const std::string& target);
  std::int32_t Post(const std::string& target, const std::string& body);
  void Reset(std::int32_t stream);

  // Exchanges bytes with the server until `done` holds (true) or `timeout` passes or the
  // connection ends (false).
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Waits until the answer on `stream` is complete; the answer then.
  const Answer& Await(std::int32_t stream, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  [[nodiscard]] const Answer& At(std::int32_t stream) { return protocol_.At(stream); }
  [[nodiscard]] bool GoAwayReceived() const { return protocol_.GoAwayReceived(); }
  [[nodiscard]] std::uint32_t GoAwayCode() const { return protocol_.GoAwayCode(); }
  // The connection has ended (the server closed it, or it failed).
  [[nodiscard]] bool Closed() const { return closed_; }

 private:
  struct TLS;
  bool Flush(std::chrono::milliseconds timeout);
  bool ReadAvailable(std::chrono::milliseconds wait);

  std::unique_ptr<TLS> tls_;
  HTTP2MemoryClient protocol_;
  std::string authorization_;
  std::string pending_;  // produced by the protocol, not yet written
  bool closed_ = false;
};

}  // namespace ornika::test
