/*
 * Checks how the router picks a handler, cleans paths and contains failures, all in memory with no
 * socket. Hand-built requests go in and a ResponseWriter collects the status, body and headers to
 * compare. Resolving and serving are checked as two steps: Resolve yields the handler and its
 * placement, and Serve must use that result as it stands. The failure test goes through ServeHTTP
 * instead, which takes the request alone.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace ornika {
namespace {

Request MakeRequest(std::string method, std::string path, std::string query = "") {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.rawQuery = std::move(query);
  // The target is rebuilt from its parts, so it agrees with them: "/a" with "x=1" gives "/a?x=1",
  // and an empty query adds no question mark.
  r.target = r.path + (r.rawQuery.empty() ? "" : "?" + r.rawQuery);
  return r;
}

// A route whose parameters choose its handler is resolved to that handler once, with the route's
// placement, and served as resolved without another match; a path that the router answers itself
// resolves to no handler and is answered on the thread that read it.
TEST(RouterTest, ResolvesARequestOnceToTheHandlerItsParametersChoose) {
  Router router;
  std::vector<RouteHandler> handlers;
  for (const std::string name : {"lock", "action", "none"}) {
    handlers.emplace_back(
        [name](ResponseWriter& w, const Request&, const RouteParams& p) { w.Write(name + " " + p.ByName("token")); });
  }
  int choices = 0;
  router.HandleChoice(
      "GET", "/tse/:serial/:token", std::move(handlers),
      [&](const RouteParams& p) -> std::size_t {
        ++choices;
        const std::string token = p.ByName("token");
        // The result is an index into the handlers in the order they were added: "7" gives 1,
        // which is "action", and an empty token gives 2, "none".
        return token == "lock" ? 0 : token.empty() ? 2 : 1;
      },
      true, "serial");
  struct Case {
    const char* path;
    int status;
    const char* body;
    bool onWorker;
    const char* orderKey;
  };
  // "AB" and "ab" must share the order key "ab", so the spelling of a serial cannot split its
  // order. A null body skips the body check.
  const Case cases[] = {
      {"/tse/AB/lock", 200, "lock lock", true, "ab"},
      {"/tse/ab/7", 200, "action 7", true, "ab"},
      {"/tse/ab/", 200, "none ", true, "ab"},
      {"/TSE/ab/7", 301, nullptr, false, ""},
      {"/elsewhere", 404, "404 page not found\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The chooser counts into this one variable by reference, so each case starts again from zero.
    choices = 0;
    const Request r = MakeRequest("GET", c.path);
    const Resolution resolved = router.Resolve(r);
    EXPECT_EQ(resolved.handler != nullptr, c.status == 200);
    EXPECT_EQ(choices, c.status == 200 ? 1 : 0);
    EXPECT_EQ(resolved.placement.onWorker, c.onWorker);
    EXPECT_EQ(resolved.placement.orderKey, c.orderKey);
    ResponseWriter w;
    router.Serve(w, r, resolved);
    EXPECT_EQ(choices, c.status == 200 ? 1 : 0) << "served without choosing again";
    EXPECT_EQ(w.Status(), c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(w.Body(), c.body);
    }
  }
}

TEST(RouterTest, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"//a///b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/../a", "/a"},
      {"/a/../../b/", "/b/"},
      {"/a/c/../b", "/a/b"},
      {"/..", "/"},
  };
  // In "/a/../../b/" the first ".." removes "a", the second finds nothing left to remove, and the
  // closing slash stays: "/b/".
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(CleanPath(in), want);
  }
}

TEST(RouterTest, FailureInAHandlerGoesToThePanicHandlerWithAFreshAnswer) {
  Router router;
  router.Handle("GET", "/boom", [](ResponseWriter& w, const Request&, const RouteParams&) {
    w.Header().Set("Content-Type", "application/json");
    w.Write("{\"half\":");
    throw std::runtime_error("kaputt");
  });
  std::string seen;
  router.SetPanicHandler([&](ResponseWriter& w, const Request& r, std::exception_ptr failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      seen = r.path + ": " + e.what();
    }
    // An empty message leaves only the newline, so an exact match on the body shows that the
    // half-written JSON is gone.
    HTTPError(w, "", 500);
  });
  ResponseWriter w;
  router.ServeHTTP(w, MakeRequest("GET", "/boom"));
  EXPECT_EQ(seen, "/boom: kaputt");
  EXPECT_EQ(w.Status(), 500);
  EXPECT_EQ(w.Body(), "\n");
  EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
}

}  // namespace
}  // namespace ornika
