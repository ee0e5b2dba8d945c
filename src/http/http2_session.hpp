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
// - Callbacks run synchronously inside Feed, TakeOutput, Expire, HandlerDone and Abandon, on the
//   caller's thread. They may call SubmitResponse (an immediate answer, such as "too busy") and
//   HandlerDone but must not call Feed, Expire, Abandon or destroy the session.
// - The owner's loop: after Feed, SubmitResponse or Expire, write out TakeOutput until it is
//   empty; read while WantsRead; close the connection once Done. Call Expire whenever
//   NextDeadline has passed.
// - Limits: the header list of a request (kMaxRequestHeadBytes) and its body (kMaxRequestBodyBytes)
//   are answered 413 without reaching `onRequest`; the rest of that request's body is discarded.
//   A header list is decoded with its fields checked only up to twice its limit: beyond, the
//   stream is reset and the rest of the block decoded unseen (which keeps the header compression
//   state in sync at little cost), and more than maxOversizeHeaderBlocks such blocks end the
//   session with GOAWAY (ENHANCE_YOUR_CALM) at once. At most kMaxHTTP2ConcurrentStreams requests
//   are open at once (waiting handlers included); a request that has not arrived in full within
//   the request deadline is reset, and a connection without open requests for that long is ended
//   with GOAWAY. An answer that sends nothing for the write deadline because its stream's
//   flow-control window stays shut is reset; when the connection's window is shut, the session
//   ends with GOAWAY. Malformed input ends the session with GOAWAY; the owner then writes what is
//   left and closes.
// - Handlers: the requests that arrive in one Feed are handed to `onRequest` once all of it is
//   processed, so that a stream reset in the same read never reaches a handler. At most
//   maxRequestsInHandlers requests are handed on and not yet reported done by the owner
//   (HandlerDone); a request beyond it is held, unseen by `onRequest`, its body still counted
//   against the connection's body budget, and handed on in arrival order as HandlerDone makes
//   room. A held request whose stream is reset is dropped and never handed on.
// - Abuse: a client that resets streams faster than the reset budget allows (a burst, then a
//   rate) is sent GOAWAY (ENHANCE_YOUR_CALM) and read no more.
// - Failures: whatever a callback of this session throws (onRequest, onCancel included) ends the
//   session with GOAWAY (INTERNAL_ERROR) and a debug line; it never leaves Feed, TakeOutput or
//   Expire through libnghttp2. Member functions may still throw (out of memory): the owner then
//   ends the connection.
// - Cancellation: `onCancel(stream)` says that the answer to a request handed to `onRequest` can
//   no longer be delivered whole: the client reset the stream, the answer's window stayed shut, or
//   the connection ended (Abandon). It comes at most once per stream, also after SubmitResponse
//   when the answer was not yet sent to its end.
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

#include "http/http_types.hpp"
#include "http/limits.hpp"

namespace ornika {

struct HTTP2Options {
  std::chrono::nanoseconds requestDeadline = kRequestDeadline;
  std::size_t maxHeaderListBytes = kMaxRequestHeadBytes;
  std::uint64_t maxBodyBytes = kMaxRequestBodyBytes;
  std::uint32_t maxConcurrentStreams = kMaxHTTP2ConcurrentStreams;
  std::uint32_t maxRequestsInHandlers = kMaxHTTP2RequestsInHandlers;
  std::chrono::nanoseconds writeDeadline = kWriteDeadline;
  std::uint32_t resetBurst = kHTTP2ResetBurst;
  std::uint32_t resetsPerSecond = kHTTP2ResetsPerSecond;
  std::uint32_t maxOversizeHeaderBlocks = kMaxHTTP2OversizeHeaderBlocks;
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

  // Queues the answer to the request of `stream`, taking over its body and the answer budget it
  // holds (both kept until the stream closes; the writer keeps its undelivered hook). False when
  // the stream is gone (reset by the client, or already answered): the answer cannot be delivered.
  bool SubmitResponse(std::int32_t stream, ResponseWriter& w);
  bool SubmitResponse(std::int32_t stream, ResponseWriter&& w) { return SubmitResponse(stream, w); }
  // The same with a copy of the answer, which is left as it is.
  bool SubmitResponse(std::int32_t stream, const ResponseWriter& w) {
    ResponseWriter copy = w;
    return SubmitResponse(stream, copy);
  }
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

  // The handler of a request handed to `onRequest` has returned (answered or not, its stream
  // open or gone): makes room for a held request, which may be handed on at once.
  void HandlerDone();

  // Requests open on this connection: arriving, held, in a handler, or being answered.
  [[nodiscard]] std::size_t OpenStreams() const;
  // Requests handed to `onRequest` whose handler has not been reported done, and requests held.
  [[nodiscard]] std::size_t InHandlers() const;
  [[nodiscard]] std::size_t Held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ornika
