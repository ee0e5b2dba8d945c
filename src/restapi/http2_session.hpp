// The server side of one HTTP/2 connection, over libnghttp2, apart from any socket or TLS: the
// owner feeds it the bytes read from the connection and writes out the bytes it produces. Each
// request that has arrived in full (header list and body) is handed to `onRequest` as a plain
// `Request`; its answer comes back later, possibly computed on another thread, through
// SubmitResponse.
//
// Contract:
// - Threading: an HTTP2Session is not thread-safe. Every member function is called on the
//   connection's event loop (one thread). A handler that runs on a worker thread posts its
//   answer back to that loop and calls SubmitResponse there.
// - Callbacks run synchronously inside Feed, Expire and Abandon, on the caller's thread. They may
//   call SubmitResponse (an immediate answer, such as "too busy") but must not call Feed, Expire,
//   Abandon or destroy the session.
// - The owner's loop: after Feed, SubmitResponse or Expire, write out TakeOutput until it is
//   empty; read while WantsRead; close the connection once Done. Call Expire whenever
//   NextDeadline has passed.
// - Limits: the header list of a request (kMaxRequestHeadBytes) and its body (kMaxRequestBodyBytes)
//   are answered 413 without reaching `onRequest`; the rest of that request's body is discarded.
//   At most kMaxHTTP2ConcurrentStreams requests are open at once (waiting handlers included);
//   a request that has not arrived in full within the request deadline is reset, and a connection
//   without open requests for that long is ended with GOAWAY. Malformed input ends the session
//   with GOAWAY; the owner then writes what is left and closes.
// - Cancellation: `onCancel(stream)` says that the answer to a request handed to `onRequest` can
//   no longer be delivered whole: the client reset the stream, or the connection ended (Abandon).
//   It comes at most once per stream, also after SubmitResponse when the answer was not yet sent
//   to its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "restapi/http_types.hpp"
#include "restapi/limits.hpp"

namespace ornika {

struct HTTP2Options {
  std::chrono::nanoseconds requestDeadline = kRequestDeadline;
  std::size_t maxHeaderListBytes = kMaxRequestHeadBytes;
  std::uint64_t maxBodyBytes = kMaxRequestBodyBytes;
  std::uint32_t maxConcurrentStreams = kMaxHTTP2ConcurrentStreams;
  // The clock of every deadline; tests inject their own.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

struct HTTP2Callbacks {
  // A request has arrived in full on `stream`; answer it with SubmitResponse(stream, ...).
  std::function<void(std::int32_t stream, Request request)> onRequest;
  // The answer to the request of `stream` can no longer be delivered (see the contract above).
  std::function<void(std::int32_t stream)> onCancel;
};

class HTTP2Session {
 public:
  // `remoteAddr` is the peer as requests report it ("address:port").
  HTTP2Session(std::string remoteAddr, HTTP2Callbacks callbacks, HTTP2Options options = {});
  ~HTTP2Session();
  HTTP2Session(const HTTP2Session&) = delete;
  HTTP2Session& operator=(const HTTP2Session&) = delete;

  // Takes bytes read from the connection. False once the session reads no more, for instance
  // after malformed input (what is left to write then ends with GOAWAY); later calls are ignored.
  bool Feed(std::string_view data);

  // Queues the answer to the request of `stream`. False when the stream is gone (reset by the
  // client, or already answered): the answer cannot be delivered.
  bool SubmitResponse(std::int32_t stream, const ResponseWriter& w);
  // The same, the answer given in parts.
  bool SubmitResponse(std::int32_t stream, int status, const std::vector<std::pair<std::string, std::string>>& fields,
                      std::string body);

  // Appends the bytes to write next to `out`, about `maxBytes` at most (one frame may go beyond).
  // Returns the number of bytes appended; 0 when there is nothing to write now.
  std::size_t TakeOutput(std::string& out, std::size_t maxBytes = 64 * 1024);

  [[nodiscard]] bool WantsRead() const;
  [[nodiscard]] bool WantsWrite() const;
  // Nothing more to read or write: close the connection.
  [[nodiscard]] bool Done() const { return !WantsRead() && !WantsWrite(); }

  // The earliest moment at which Expire has work to do, or nullopt when there is none.
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> NextDeadline() const;
  // Resets requests that have not arrived in full within the request deadline, and ends the
  // session with GOAWAY when it has had no open request for that long.
  void Expire();

  // The connection is gone: every request handed to `onRequest` whose answer was not sent to its
  // end is cancelled (onCancel), and the session stops reading and writing.
  void Abandon();

  // Requests open on this connection: arriving, in a handler, or being answered.
  [[nodiscard]] std::size_t OpenStreams() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ornika
