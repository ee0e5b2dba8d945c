// The request router: routes with named path segments (":name" matches one segment, possibly
// empty), and fixed answers for requests that reach no route: redirects for a trailing-slash
// mismatch and for a path that is only unclean or in other letter case (301 for GET, 307
// otherwise, query kept), automatic OPTIONS answers with Allow, 405 with Allow, and 404. An
// unexpected failure escaping a route's handler goes to the panic handler.
#pragma once

#include <boost/container/small_vector.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_types.hpp"
#include "http/resolution.hpp"

namespace ornika {

// The path cleaned: repeated slashes joined, "." and ".." resolved, a leading slash ensured, a
// trailing slash kept.
std::string CleanPath(std::string_view path);

class Router {
 public:
  // A path's segments; paths of up to eight segments (every route's) take no allocation.
  using PathParts = boost::container::small_vector<std::string_view, 8>;

  // Called with the request and the failure that escaped its handler.
  using PanicHandlerFunc = std::function<void(ResponseWriter&, const Request&, std::exception_ptr)>;
  // Picks one of a route's handlers by the parameters the path gave it (an index into them).
  using Choose = std::function<std::size_t(const RouteParams&)>;

  // `pattern` begins with "/"; routes of one method must not match the same paths. `mayWait`:
  // whether the handler may wait (for a TSE, for another session), see Resolve. `orderBy`:
  // the parameter whose value, in lower case, orders the route's requests (none when empty).
  void Handle(std::string method, std::string_view pattern, RouteHandler handler, bool mayWait = true,
              std::string orderBy = {});
  // A route whose handler depends on its parameters (the session action named by two of its
  // segments): `choose` picks one of `handlers` when a request is resolved.
  void HandleChoice(std::string method, std::string_view pattern, std::vector<RouteHandler> handlers, Choose choose,
                    bool mayWait = true, std::string orderBy = {});
  void SetPanicHandler(PanicHandlerFunc handler) { panicHandler_ = std::move(handler); }
  // A fixed word that stands in the place of the route parameter `param` (a session action):
  // a path that holds it there in other letter case is redirected to it, as a path whose fixed
  // segments are in other letter case is.
  void AddWord(std::string param, std::string word);

  // Matches `r` once: the handler of the route it reaches with the route's parameters, and where
  // to serve it: on a worker for a route registered as one that may wait, ordered by the route's
  // `orderBy` parameter; the router's own answers (redirects, 404, 405, OPTIONS) never wait.
  [[nodiscard]] Resolution Resolve(const Request& r) const;
  // Serves `r` as `resolved` says; a failure escaping the route's handler goes to the panic handler.
  void Serve(ResponseWriter& w, const Request& r, const Resolution& resolved) const;
  void ServeHTTP(ResponseWriter& w, const Request& r) const { Serve(w, r, Resolve(r)); }
  [[nodiscard]] Placement PlacementOf(const Request& r) const { return Resolve(r).placement; }

 private:
  struct Segment {
    std::string text;  // the static text, or the parameter's name
    bool param = false;
  };
  struct Route {
    std::string method;
    std::vector<Segment> segments;
    std::vector<RouteHandler> handlers;  // one, unless `choose` picks among them
    Choose choose;
    bool mayWait = true;
    std::string orderBy;
  };
  // A route and the path it matched, whose segments point into the path searched for.
  struct Match {
    const Route* route = nullptr;
    PathParts parts;
    [[nodiscard]] RouteParams Params() const;
    [[nodiscard]] std::string_view Param(std::string_view name) const;  // empty when there is none
  };

  // The answer to a request that reaches no route's handler.
  void OwnAnswer(ResponseWriter& w, const Request& r) const;
  [[nodiscard]] bool HasMethod(std::string_view method) const;
  [[nodiscard]] const Route* FindRoute(std::string_view method, const PathParts& parts, bool ignoreCase) const;
  [[nodiscard]] std::optional<Match> Find(std::string_view method, std::string_view path, bool ignoreCase) const;
  [[nodiscard]] std::optional<std::string> FixedPath(std::string_view method, std::string_view path) const;
  [[nodiscard]] std::string Allowed(std::string_view path, std::string_view requestMethod) const;
  // The matched path with its fixed segments and its words as the route and AddWord write them.
  [[nodiscard]] std::string CanonicalPath(const Match& m) const;
  // Whether `path` is CanonicalPath(m), without making that path: every routed request asks.
  [[nodiscard]] bool IsCanonicalPath(const Match& m, std::string_view path) const;
  // The word that `value` of the parameter `param` is in other letter case, if any.
  [[nodiscard]] const std::string* MisspelledWord(std::string_view param, std::string_view value) const;

  std::vector<Route> routes_;
  std::vector<std::pair<std::string, std::string>> words_;  // (parameter, word)
  PanicHandlerFunc panicHandler_;
};

}  // namespace ornika
