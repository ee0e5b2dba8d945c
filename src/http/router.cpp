/*
 * Matches a request's method and path against the registered routes, and answers what no route
 * takes with a redirect, an OPTIONS list, 405 or 404. Resolve only decides: it leaves the handler
 * unset unless a route matches the path in its proper spelling. Serve then runs the handler, or
 * turns to OwnAnswer, which searches again more loosely. Routes and words are read without a lock,
 * so registration has to be finished before the first request is resolved.
 */
#include "http/router.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/url/url.hpp>
#include <utility>

#include "common/ascii_case.hpp"

namespace ornika {
namespace {

// "/a/b/" -> {"a", "b", ""}; "/" -> {""}.
Router::PathParts SplitPath(std::string_view path) {
  Router::PathParts parts;
  // The first character is skipped unread, so the path has to begin with its slash. A trailing
  // slash gives an empty last part, which is why "/a" and "/a/" differ in length and are separate
  // routes.
  std::size_t start = 1;
  while (true) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

std::string WithToggledTrailingSlash(std::string_view path) {
  // The length test keeps "/" from losing its only character.
  if (path.size() > 1 && path.back() == '/') return std::string(path.substr(0, path.size() - 1));
  return std::string(path) + "/";
}

std::string HTMLEscape(std::string_view text) {
  std::string out;
  // The location is written inside a double-quoted attribute, where the "&" between query fields
  // has to be escaped as well as quotes.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Redirects to `path`, encoded, with the request's query.
void Redirect(ResponseWriter& w, const Request& r, const std::string& path, int status) {
  boost::urls::url url;
  // The path is in decoded form, so it is encoded again: a space becomes "%20", and a "?" within
  // the path "%3F", which would otherwise begin the query.
  url.set_path(path);
  std::string location(url.encoded_path());
  // The query was never decoded and is appended as it came; encoding it would turn "%20" into
  // "%2520".
  if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
  w.Header().Set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(status);
  if (r.method == "GET") {
    const char* text = status == 301 ? "Moved Permanently" : "Temporary Redirect";
    w.Write("<a href=\"" + HTMLEscape(location) + "\">" + text + "</a>.\n");
  }
}

}  // namespace

// Keeps a stack of parts: empty ones and "." are dropped, ".." removes the part before it, or
// nothing at the root. "/a//b/../c" becomes "/a/c". "/a/b/.." becomes "/a/", since a final dot
// part counts as a trailing slash, and an empty path becomes "/".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> kept;
  bool trailing = !path.empty() && path.back() == '/';
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const auto part = path.substr(start, slash - start);
    const bool last = slash == path.size();
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    if (last && (part == "." || part == "..")) trailing = true;
    start = slash + 1;
  }
  std::string out;
  for (const auto part : kept) {
    out += '/';
    out += part;
  }
  if (out.empty() || trailing) out += '/';
  return out;
}

void Router::Handle(std::string method, std::string_view pattern, RouteHandler handler, bool mayWait,
                    std::string orderBy) {
  std::vector<RouteHandler> handlers;
  handlers.push_back(std::move(handler));
  // The empty `choose` makes Resolve take index 0, the only handler.
  HandleChoice(std::move(method), pattern, std::move(handlers), {}, mayWait, std::move(orderBy));
}

void Router::HandleChoice(std::string method, std::string_view pattern, std::vector<RouteHandler> handlers,
                          Choose choose, bool mayWait, std::string orderBy) {
  Route route{std::move(method), {}, std::move(handlers), std::move(choose), mayWait, std::move(orderBy)};
  for (const auto part : SplitPath(pattern)) {
    // ":id" becomes a parameter named "id"; any other part is literal text.
    const bool param = part.starts_with(':');
    route.segments.push_back(Segment{std::string(param ? part.substr(1) : part), param});
  }
  routes_.push_back(std::move(route));
}

bool Router::HasMethod(std::string_view method) const {
  return std::any_of(routes_.begin(), routes_.end(), [&](const Route& r) { return r.method == method; });
}

// The route of `method` that matches the path split into `parts`; among several, the one whose
// first differing segment is static. With `ignoreCase`, static segments compare without regard to
// letter case.
const Router::Route* Router::FindRoute(std::string_view method, const PathParts& parts, bool ignoreCase) const {
  const auto matches = [&](const Route& route) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Segment& seg = route.segments[i];
      if (seg.param) continue;
      if (!(ignoreCase ? boost::beast::iequals(seg.text, parts[i]) : seg.text == parts[i])) return false;
    }
    return true;
  };
  const Route* best = nullptr;
  for (const auto& route : routes_) {
    // The lengths are compared before `matches` runs, because it indexes the route's segments by
    // the positions of `parts`.
    if (route.method != method || route.segments.size() != parts.size() || !matches(route)) continue;
    // For "/a/b", the route "/a/:x" wins over "/:y/b": they first differ in segment one, where it
    // is static. If the two agree in every position, the route registered earlier stays.
    const auto moreStatic = [&] {
      for (std::size_t i = 0; i < parts.size(); ++i) {
        if (route.segments[i].param != best->segments[i].param) return !route.segments[i].param;
      }
      return false;
    };
    if (best == nullptr || moreStatic()) best = &route;
  }
  return best;
}

std::optional<Router::Match> Router::Find(std::string_view method, std::string_view path, bool ignoreCase) const {
  // SplitPath does not look at the first character, so a target such as "*" has to be turned away
  // here.
  if (!path.starts_with('/')) return std::nullopt;
  Match m;
  m.parts = SplitPath(path);
  m.route = FindRoute(method, m.parts, ignoreCase);
  if (m.route == nullptr) return std::nullopt;
  return m;
}

RouteParams Router::Match::Params() const {
  std::vector<std::pair<std::string, std::string>> params;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Segment& seg = route->segments[i];
    if (seg.param) params.emplace_back(seg.text, std::string(parts[i]));
  }
  return RouteParams(std::move(params));
}

std::string_view Router::Match::Param(std::string_view name) const {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Segment& seg = route->segments[i];
    if (seg.param && seg.text == name) return parts[i];
  }
  // An unknown name and an empty part look the same to the caller.
  return {};
}

void Router::AddWord(std::string param, std::string word) { words_.emplace_back(std::move(param), std::move(word)); }

// Returns the registered spelling only when `value` differs from it in letter case alone. With the
// word "Start", "START" gives "Start", while "Start" itself and "stop" give null and are left as
// they are.
const std::string* Router::MisspelledWord(std::string_view param, std::string_view value) const {
  for (const auto& [name, word] : words_) {
    if (name == param && value != word && boost::beast::iequals(value, word)) return &word;
  }
  return nullptr;
}

// Static segments and known words take their registered spelling; other parameter values keep the
// client's. For the route "/items/:id", "/ITEMS/Ab7" becomes "/items/Ab7".
std::string Router::CanonicalPath(const Match& m) const {
  std::string path;
  for (std::size_t i = 0; i < m.parts.size(); ++i) {
    const Segment& seg = m.route->segments[i];
    path += '/';
    if (!seg.param) {
      path += seg.text;
    } else if (const std::string* word = MisspelledWord(seg.text, m.parts[i])) {
      path += *word;
    } else {
      path += m.parts[i];
    }
  }
  return path;
}

// Tells whether CanonicalPath would return `path`, without building the string. Both have to
// follow the same rules: if this said no to a path that CanonicalPath leaves unchanged, OwnAnswer
// would redirect the client to the address it had just asked for. `take` eats the pieces off the
// front of this method's own view.
bool Router::IsCanonicalPath(const Match& m, std::string_view path) const {
  const auto take = [&](std::string_view piece) {
    if (!path.starts_with(piece)) return false;
    path.remove_prefix(piece.size());
    return true;
  };
  for (std::size_t i = 0; i < m.parts.size(); ++i) {
    const Segment& seg = m.route->segments[i];
    if (!take("/")) return false;
    if (!seg.param) {
      if (!take(seg.text)) return false;
    } else if (const std::string* word = MisspelledWord(seg.text, m.parts[i])) {
      if (!take(*word)) return false;
    } else if (!take(m.parts[i])) {
      return false;
    }
  }
  return path.empty();
}

// The path as a route of `method` writes it, for a path that matches one only after cleaning
// and without regard to letter case (also with the trailing slash toggled).
std::optional<std::string> Router::FixedPath(std::string_view method, std::string_view path) const {
  const std::string cleaned = CleanPath(path);
  // The cleaned path is tried before its toggled form, so "/A//b" goes to "/a/b" if that route
  // exists and to "/a/b/" only otherwise.
  for (const auto& candidate : {cleaned, WithToggledTrailingSlash(cleaned)}) {
    if (auto m = Find(method, candidate, true)) return CanonicalPath(*m);
  }
  return std::nullopt;
}

// Every other method whose routes match the path, plus OPTIONS, sorted and joined with ", ";
// empty when no other method matches.
std::string Router::Allowed(std::string_view path, std::string_view requestMethod) const {
  std::vector<std::string> methods;
  for (const auto& route : routes_) {
    if (route.method == requestMethod || route.method == "OPTIONS") continue;
    // A method with several routes is listed once. With GET and POST routes on the path, a DELETE
    // gets "GET, OPTIONS, POST".
    if (std::find(methods.begin(), methods.end(), route.method) != methods.end()) continue;
    if (Find(route.method, path, false)) methods.push_back(route.method);
  }
  if (methods.empty()) return {};
  methods.emplace_back("OPTIONS");
  std::sort(methods.begin(), methods.end());
  std::string allow;
  for (const auto& m : methods) allow += (allow.empty() ? "" : ", ") + m;
  return allow;
}

Resolution Router::Resolve(const Request& r) const {
  Resolution resolved;
  // Holds for every early return below and for routes that do not wait: they need no worker.
  resolved.placement.onWorker = false;
  if (!HasMethod(r.method)) return resolved;
  const auto m = Find(r.method, r.path, false);
  if (!m) return resolved;
  // A word of a session action in other letter case is redirected like a fixed segment.
  if (r.method != "CONNECT" && !IsCanonicalPath(*m, r.path)) return resolved;
  const Route& route = *m->route;
  resolved.params = m->Params();
  // `choose` sees the parameters and returns an index; at() throws if it is out of range. The
  // pointer taken next leads into the route table, so the routes must stay in place while a
  // resolution is in use.
  const std::size_t chosen = route.choose ? route.choose(resolved.params) : 0;
  resolved.handler = &route.handlers.at(chosen);
  if (route.mayWait) {
    resolved.placement.onWorker = true;
    // Lower case gives values that differ only in letter case the same key, and so one common
    // order.
    if (!route.orderBy.empty()) resolved.placement.orderKey = AsciiLowerCase(m->Param(route.orderBy));
  }
  return resolved;
}

void Router::Serve(ResponseWriter& w, const Request& r, const Resolution& resolved) const {
  try {
    if (resolved.handler != nullptr) {
      (*resolved.handler)(w, r, resolved.params);
    } else {
      OwnAnswer(w, r);
    }
  } catch (...) {
    // Without a panic handler the exception goes on to the caller of Serve.
    if (!panicHandler_) throw;
    // Nothing has gone to the client yet: the failure's answer replaces whatever the handler
    // had begun to write.
    ResponseWriter recovered;
    panicHandler_(recovered, r, std::current_exception());
    // A deferred answer stays the request's only one (one dropped unsent answers 500 itself).
    if (!w.Deferred()) w = std::move(recovered);
  }
}

void Router::OwnAnswer(ResponseWriter& w, const Request& r) const {
  const std::string& path = r.path;
  if (HasMethod(r.method)) {
    // After a 301 clients may go on with GET, which changes nothing for a GET; 307 makes them
    // repeat the method and body.
    const int status = r.method == "GET" ? 301 : 307;
    if (const auto m = Find(r.method, path, false)) {
      Redirect(w, r, CanonicalPath(*m), status);  // the path matched, in other letter case
      return;
    }
    if (r.method != "CONNECT" && path != "/") {
      // The path with only its slash toggled is tried in exact letter case first; FixedPath, which
      // also cleans and ignores case, is the last resort.
      const std::string toggled = WithToggledTrailingSlash(path);
      if (const auto m = Find(r.method, toggled, false)) {
        Redirect(w, r, CanonicalPath(*m), status);
        return;
      }
      if (auto fixed = FixedPath(r.method, path)) {
        Redirect(w, r, *fixed, status);
        return;
      }
    }
  }
  // Reached when no redirect applies. A path known to other methods gives OPTIONS its list and the
  // rest a 405 with the same list; an empty list means 404.
  const std::string allow = Allowed(path, r.method);
  if (r.method == "OPTIONS" && !allow.empty()) {
    w.Header().Set("Allow", allow);
    w.WriteHeader(200);
    return;
  }
  if (r.method != "OPTIONS" && !allow.empty()) {
    w.Header().Set("Allow", allow);
    HTTPError(w, "Method Not Allowed", 405);
    return;
  }
  HTTPError(w, "404 page not found", 404);
}

}  // namespace ornika
