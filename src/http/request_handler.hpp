// What the server serves: the one function it calls for every request it has read in full (in
// the service, the router), with the two questions the server asks of a request before it runs
// it (where it runs; whether it may pass the bound on requests in flight), and the form of a
// listen-and-serve operation that takes such a handler. Kept apart from the server itself, so
// that what the server's parts share (server_core.hpp) needs nothing of the server's class.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/error.hpp"
#include "common/listen_address.hpp"
#include "http/http_types.hpp"

namespace ornika {

// Without `place` every request runs on a worker, in no order. `passesBound` tells of a request
// that the bound on requests in flight must not refuse (one that others wait for, and that would
// otherwise be starved by them); it is asked only when the bound is reached.
struct RequestHandler {
  using Serve = std::function<void(ResponseWriter&, const Request&)>;
  using Place = std::function<Placement(const Request&)>;
  using BoundPass = std::function<bool(const Request&)>;

  RequestHandler() = default;
  // A plain function of (ResponseWriter&, const Request&): every request may wait.
  // NOLINTBEGIN(google-explicit-constructor): implicit, so that a plain function is a handler
  template <typename F>
  requires std::is_constructible_v<Serve, F> &&
      (!std::is_same_v<std::remove_cvref_t<F>, RequestHandler>)RequestHandler(F&& serve)
      : serve(std::forward<F>(serve)) {}
  // NOLINTEND(google-explicit-constructor)
  RequestHandler(Serve s, Place p, BoundPass b = {})
      : serve(std::move(s)), place(std::move(p)), passesBound(std::move(b)) {}

  void operator()(ResponseWriter& w, const Request& r) const { serve(w, r); }
  [[nodiscard]] Placement PlacementOf(const Request& r) const { return place ? place(r) : Placement{}; }
  [[nodiscard]] bool PassesBound(const Request& r) const { return passesBound && passesBound(r); }
  explicit operator bool() const { return static_cast<bool>(serve); }

  Serve serve;
  Place place;
  BoundPass passesBound;
};

// Listens on an address and serves a handler over TLS with a PEM certificate file and key file;
// returns the error with which serving ended.
using Listener = std::function<Result<void>(const ListenAddress& address, const std::string& certificateFile,
                                            const std::string& keyFile, RequestHandler handler)>;

}  // namespace ornika
