// What the server serves: what it calls for every request it has read in full (in the service,
// the router), with the two questions the server asks of a request before it runs it (where it
// runs and what serves it, answered once; whether it may pass the bound on requests in flight),
// and the form of a listen-and-serve operation that takes such a handler. Kept apart from the
// server itself, so that what the server's parts share (server_core.hpp) needs nothing of the
// server's class.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/error.hpp"
#include "common/listen_address.hpp"
#include "http/http_types.hpp"
#include "http/resolution.hpp"

namespace ornika {

// The server asks it once per request, on the I/O thread that read the request, to resolve it
// (where it runs, what serves it), and then serves it as resolved. The plain forms: a function
// that serves every request on a worker, in no order, or such a function with `place`, which says
// where each runs. `passesBound` tells of a request that the bound on requests in flight must not
// refuse (one that others wait for, and that would otherwise be starved by them); it is asked only
// when the bound is reached.
struct RequestHandler {
  using Serve = std::function<void(ResponseWriter&, const Request&)>;
  using Place = std::function<Placement(const Request&)>;
  using BoundPass = std::function<bool(const Request&)>;
  using Resolve = std::function<Resolution(const Request&)>;
  using ServeResolved = std::function<void(ResponseWriter&, const Request&, const Resolution&)>;
  using ResolvedBoundPass = std::function<bool(const Request&, const Resolution&)>;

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
  // A handler that resolves each request once and serves it as resolved (the router).
  static RequestHandler Resolving(Resolve resolve, ServeResolved serve, ResolvedBoundPass passes = {}) {
    RequestHandler h;
    h.resolve = std::move(resolve);
    h.serveResolved = std::move(serve);
    h.passesResolved = std::move(passes);
    return h;
  }

  [[nodiscard]] Resolution ResolutionOf(const Request& r) const {
    if (resolve) return resolve(r);
    Resolution resolved;
    if (place) resolved.placement = place(r);
    return resolved;
  }
  void Run(ResponseWriter& w, const Request& r, const Resolution& resolved) const {
    if (serveResolved) {
      serveResolved(w, r, resolved);
    } else {
      serve(w, r);
    }
  }
  [[nodiscard]] bool PassesBound(const Request& r, const Resolution& resolved) const {
    if (passesResolved) return passesResolved(r, resolved);
    return passesBound && passesBound(r);
  }
  void operator()(ResponseWriter& w, const Request& r) const {
    if (serve) {
      serve(w, r);
    } else {
      Run(w, r, ResolutionOf(r));
    }
  }
  explicit operator bool() const { return serve || serveResolved; }

  Serve serve;
  Place place;
  BoundPass passesBound;
  Resolve resolve;
  ServeResolved serveResolved;
  ResolvedBoundPass passesResolved;
};

// Listens on an address and serves a handler over TLS with a PEM certificate file and key file;
// returns the error with which serving ended.
using Listener = std::function<Result<void>(const ListenAddress& address, const std::string& certificateFile,
                                            const std::string& keyFile, RequestHandler handler)>;

}  // namespace ornika
