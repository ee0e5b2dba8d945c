// The request path from raw HTTP/2 bytes (what a client sends after the TLS handshake): the HTTP/2
// engine, then the same router, authentication and handlers over fake TSEs as for HTTP/1.1 (see
// support/api_world.hpp for the world and its checks). Every request the engine hands over is
// answered with a status from the router's table, and what the engine writes is always a
// sequence of whole frames, also after the request deadline has passed and the connection is
// abandoned.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http2_session.hpp"
#include "support/api_world.hpp"
#include "support/fuzz_check.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Requests served per input; the rest are cancelled when the connection is abandoned.
constexpr std::size_t kMaxRequestsPerInput = 16;
constexpr std::size_t kFrameHeaderBytes = 9;

// Everything the session wants to write, checked to consist of whole frames.
void Drain(ornika::HTTP2Session& session) {
  std::string out;
  while (session.TakeOutput(out) > 0) {
  }
  std::size_t at = 0;
  while (at < out.size()) {
    FUZZ_CHECK(out.size() - at >= kFrameHeaderBytes, "the output ends inside a frame header");
    const std::size_t length = (std::size_t{static_cast<unsigned char>(out[at])} << 16) |
                               (std::size_t{static_cast<unsigned char>(out[at + 1])} << 8) |
                               std::size_t{static_cast<unsigned char>(out[at + 2])};
    FUZZ_CHECK(out.size() - at - kFrameHeaderBytes >= length, "the output ends inside a frame");
    at += kFrameHeaderBytes + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  std::vector<std::pair<std::int32_t, ornika::Request>> arrived;
  ornika::HTTP2Options options;
  options.now = [&now] { return now; };
  ornika::HTTP2Callbacks callbacks;
  callbacks.onRequest = [&arrived](std::int32_t stream, ornika::Request request) {
    arrived.emplace_back(stream, std::move(request));
  };
  callbacks.onCancel = [](std::int32_t) {};
  ornika::HTTP2Session session("127.0.0.1:50000", std::move(callbacks), options);
  ornika::fuzz::APIWorld world;

  // In two pieces, so that frames cut between two reads are part of every run.
  const std::size_t half = bytes.size() / 2;
  session.Feed(bytes.substr(0, half));
  Drain(session);
  session.Feed(bytes.substr(half));
  // Each answer makes room for a held request, which may arrive here meanwhile.
  for (std::size_t i = 0; i < arrived.size() && i < kMaxRequestsPerInput; ++i) {
    const std::int32_t stream = arrived[i].first;
    const ornika::Request request = arrived[i].second;
    session.SubmitResponse(stream, world.Serve(request));
    session.HandlerDone();
    Drain(session);
  }
  Drain(session);
  now += options.requestDeadline + std::chrono::seconds(1);
  session.Expire();
  Drain(session);
  session.Abandon();
  Drain(session);
  return 0;
}
