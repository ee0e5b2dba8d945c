// The API's route table as the router serves it: every route reached with its parameters, the
// router's own answers (redirects, OPTIONS, 405, 404) for the table's paths, the session action
// words redirected from other letter case, and where each route runs.
#include "api/routes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "http/router.hpp"

namespace ornika {
namespace {

// Builds a request by hand, with no parsing or unescaping: the path goes in as given, so a case
// can hold a raw space ("/tse/a b/7"), an empty segment or "*". The query is passed without its
// "?".
Request MakeRequest(std::string method, std::string path, std::string query = "") {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.rawQuery = std::move(query);
  // Reads the members, since the parameters have been moved from by now. The "?" is added only for
  // a non-empty query: "/a" with "x=1" gives "/a?x=1", and "/a" alone stays "/a".
  r.target = r.path + (r.rawQuery.empty() ? "" : "?" + r.rawQuery);
  return r;
}

// The real route table with handlers that answer which route they are and what it matched.
Router RecordingRouter() {
  Router router;
  // Routes are numbered from 1 in table order, so kAPIRoutes[0] answers "route1"; inserting or
  // moving an entry in the table changes the bodies expected below. The index is captured by value
  // because the handlers run after this loop has ended.
  for (std::size_t i = 0; i < kAPIRoutes.size(); ++i) {
    // Whether a route may wait and whether it runs in order come from the table as well, so that
    // PlacementOf can be tested on this router. An ordered route names the path parameter that
    // gives its order key; an empty name means no order.
    router.Handle(
        kAPIRoutes[i].method, kAPIRoutes[i].pattern,
        [i](ResponseWriter& w, const Request&, const RouteParams& p) {
          std::string text = "route" + std::to_string(i + 1);
          // An empty segment still shows, as "path1=", which tells it from a parameter that the
          // route does not have.
          for (const auto& [name, value] : p.Values()) text += " " + name + "=" + value;
          w.Write(text);
        },
        kAPIRoutes[i].mayWait, kAPIRoutes[i].inOrderPerTSE ? "serialNumber" : "");
  }
  return router;
}

// Cases are answered in memory, with no server or connection. This router has no session action
// words added, so the last segment of a GET session path is a plain parameter: GET
// .../7/sendCommand reaches route3 with path1=sendCommand, while the same path by POST reaches
// route5, where the word is fixed.
TEST(RouterTest, AnswersOverTheRouteTable) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    int status;
    const char* location;
    const char* allow;
    const char* body;
  };
  // The body of a 301 to the list's path. Cases with a query or another target spell out their
  // own, because the link repeats the Location, with "&" written as "&amp;" in the body but plain
  // in the header.
  const char* kMoved = "<a href=\"/ornika/api/v1/tses\">Moved Permanently</a>.\n";
  // Redirects are sought among the routes of the request's own method: GET /tses/ gives 301, but
  // PUT and HEAD on /tses/ give 404. Allow joins the methods that match the path:
  // .../7/sendCommand matches the GET route by its parameter and the POST route by its word, hence
  // "GET, OPTIONS, POST". A GET route does not serve HEAD, which gets 405.
  const Case cases[] = {
      // Routes reached, with their parameters from the path.
      {"GET", "/ornika/api/v1/tses", "", 200, "", "", "route1"},
      {"GET", "/ornika/api/v1/tse/ab/lock", "", 200, "", "", "route2 serialNumber=ab sessionToken=lock"},
      {"GET", "/ornika/api/v1/tse/AB/7/readInfo", "", 200, "", "",
       "route3 serialNumber=AB sessionToken=7 path1=readInfo"},
      {"GET", "/ornika/api/v1/tse/ab/7/writeWormStore", "", 200, "", "",
       "route3 serialNumber=ab sessionToken=7 path1=writeWormStore"},
      {"GET", "/ornika/api/v1/tse/ab/7/sendCommand", "", 200, "", "",
       "route3 serialNumber=ab sessionToken=7 path1=sendCommand"},
      {"POST", "/ornika/api/v1/tse/ab/7/writeWormStore", "", 200, "", "", "route4 serialNumber=ab sessionToken=7"},
      {"POST", "/ornika/api/v1/tse/ab/7/sendCommand", "a=1", 200, "", "", "route5 serialNumber=ab sessionToken=7"},
      // A parameter segment may be empty.
      {"GET", "/ornika/api/v1/tse//lock", "", 200, "", "", "route2 serialNumber= sessionToken=lock"},
      {"GET", "/ornika/api/v1/tse/ab/7/", "", 200, "", "", "route3 serialNumber=ab sessionToken=7 path1="},
      {"POST", "/ornika/api/v1/tse///sendCommand", "", 200, "", "", "route5 serialNumber= sessionToken="},
      // Trailing-slash redirects: 301 for GET, 307 otherwise, query kept.
      {"GET", "/ornika/api/v1/tses/", "", 301, "/ornika/api/v1/tses", "", kMoved},
      {"GET", "/ornika/api/v1/tses/", "x=1&y=%20", 301, "/ornika/api/v1/tses?x=1&y=%20", "",
       "<a href=\"/ornika/api/v1/tses?x=1&amp;y=%20\">Moved Permanently</a>.\n"},
      {"POST", "/ornika/api/v1/tse/ab/7/sendCommand/", "q", 307, "/ornika/api/v1/tse/ab/7/sendCommand?q", "", ""},
      {"GET", "/ornika/api/v1/tse/ab/7/readInfo/", "", 301, "/ornika/api/v1/tse/ab/7/readInfo", "",
       "<a href=\"/ornika/api/v1/tse/ab/7/readInfo\">Moved Permanently</a>.\n"},
      {"GET", "/ornika/api/v1/tse/ab", "", 301, "/ornika/api/v1/tse/ab/", "",
       "<a href=\"/ornika/api/v1/tse/ab/\">Moved Permanently</a>.\n"},
      // Cleaned and case-corrected redirects; parameter segments stay as sent.
      {"GET", "/ORNIKA/API/V1/TSES", "", 301, "/ornika/api/v1/tses", "", kMoved},
      {"GET", "/Ornika/Api/V1/Tses/", "k=v", 301, "/ornika/api/v1/tses?k=v", "",
       "<a href=\"/ornika/api/v1/tses?k=v\">Moved Permanently</a>.\n"},
      {"GET", "/ornika//api/v1/./tses", "", 301, "/ornika/api/v1/tses", "", kMoved},
      {"GET", "/ornika/api/v2/../v1/tses", "", 301, "/ornika/api/v1/tses", "", kMoved},
      {"POST", "/ornika/api/v1/TSE/AbC/7/SENDCOMMAND", "", 307, "/ornika/api/v1/tse/AbC/7/sendCommand", "", ""},
      {"GET", "/ORNIKA/api/v1/tse/a b/7", "", 301, "/ornika/api/v1/tse/a%20b/7", "",
       "<a href=\"/ornika/api/v1/tse/a%20b/7\">Moved Permanently</a>.\n"},
      // OPTIONS, 405 and 404.
      {"OPTIONS", "/ornika/api/v1/tses", "", 200, "", "GET, OPTIONS", ""},
      {"OPTIONS", "/ornika/api/v1/tse/ab/7", "", 200, "", "GET, OPTIONS", ""},
      {"OPTIONS", "/ornika/api/v1/tse/ab/7/readInfo", "", 200, "", "GET, OPTIONS", ""},
      {"OPTIONS", "/ornika/api/v1/tse/ab/7/sendCommand", "", 200, "", "GET, OPTIONS, POST", ""},
      {"OPTIONS", "/ornika/api/v1/tse/ab/7/writeWormStore", "", 200, "", "GET, OPTIONS, POST", ""},
      {"OPTIONS", "/ornika/api/v1/nothing", "", 404, "", "", "404 page not found\n"},
      {"POST", "/ornika/api/v1/tses", "", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
      {"POST", "/ornika/api/v1/tse/ab/7/readInfo", "", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
      {"DELETE", "/ornika/api/v1/tse/ab/7/sendCommand", "", 405, "", "GET, OPTIONS, POST", "Method Not Allowed\n"},
      {"HEAD", "/ornika/api/v1/tses", "", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
      {"HEAD", "/ornika/api/v1/tse/ab/7/sendCommand", "", 405, "", "GET, OPTIONS, POST", "Method Not Allowed\n"},
      {"CONNECT", "/ornika/api/v1/tses", "", 405, "", "GET, OPTIONS", "Method Not Allowed\n"},
      {"GET", "/ornika/api/v1/nothing", "", 404, "", "", "404 page not found\n"},
      {"GET", "/ornika/api/v1/tse/ab/7/readInfo/more", "", 404, "", "", "404 page not found\n"},
      {"GET", "/", "", 404, "", "", "404 page not found\n"},
      {"PUT", "/ornika/api/v1/tses/", "", 404, "", "", "404 page not found\n"},
      {"HEAD", "/ornika/api/v1/tses/", "", 404, "", "", "404 page not found\n"},
      {"GET", "*", "", 404, "", "", "404 page not found\n"},
  };
  const Router router = RecordingRouter();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.query[0] ? std::string("?") + c.query : ""));
    ResponseWriter w;
    router.ServeHTTP(w, MakeRequest(c.method, c.path, c.query));
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Headers().Get("Location"), c.location);
    EXPECT_EQ(w.Headers().Get("Allow"), c.allow);
    EXPECT_EQ(w.Body(), c.body);
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(w.Headers().Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.Headers().Get("X-Content-Type-Options"), "nosniff");
    }
    // The 307 redirects are left out: they answer with an empty body, so there is no HTML whose
    // type could be checked.
    if (c.status == 301) {
      EXPECT_EQ(w.Headers().Get("Content-Type"), "text/html; charset=utf-8");
    }
  }
}

// The words of the session actions are fixed segments too: written in other letter case they are
// redirected (in one step, also with a trailing slash), while parameters stay as sent and a word
// that is no action reaches the handler.
TEST(RouterTest, RedirectsSessionActionWordsInOtherLetterCase) {
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    int status;
    const char* location;
  };
  // A word counts only in its own position, lock as the session token and the others as the last
  // segment, so .../ab/READINFO/readInfo passes unchanged with 200. The slash of .../ab/Lock/
  // stays, because the longer route matches with an empty path1, while .../7/readinfo/ loses it,
  // as no route has a segment after the action.
  const Case cases[] = {
      {"GET", "/ornika/api/v1/tse/ab/7/readinfo", "", 301, "/ornika/api/v1/tse/ab/7/readInfo"},
      {"GET", "/ornika/api/v1/tse/ab/7/READINFO", "", 301, "/ornika/api/v1/tse/ab/7/readInfo"},
      {"GET", "/ornika/api/v1/tse/ab/7/Unlock", "", 301, "/ornika/api/v1/tse/ab/7/unlock"},
      {"GET", "/ornika/api/v1/tse/AB/7/readwormstore", "offset=0&numblocks=1", 301,
       "/ornika/api/v1/tse/AB/7/readWormStore?offset=0&numblocks=1"},
      {"GET", "/ornika/api/v1/tse/ab/LOCK", "", 301, "/ornika/api/v1/tse/ab/lock"},
      {"GET", "/ornika/api/v1/tse/ab/Lock/", "", 301, "/ornika/api/v1/tse/ab/lock/"},
      {"GET", "/ornika/api/v1/tse/ab/lock/readinfo", "", 301, "/ornika/api/v1/tse/ab/lock/readInfo"},
      {"GET", "/ornika/api/v1/tse/ab/7/readinfo/", "", 301, "/ornika/api/v1/tse/ab/7/readInfo"},
      {"GET", "/ORNIKA/api/v1/tse/ab/7/unLock", "", 301, "/ornika/api/v1/tse/ab/7/unlock"},
      {"GET", "/ornika/api/v1/tse/ab/7/SENDCOMMAND", "", 301, "/ornika/api/v1/tse/ab/7/sendCommand"},
      {"GET", "/ornika/api/v1/tse/ab/7/writewormstore", "", 301, "/ornika/api/v1/tse/ab/7/writeWormStore"},
      {"POST", "/ornika/api/v1/tse/ab/7/SendCommand", "", 307, "/ornika/api/v1/tse/ab/7/sendCommand"},
      {"POST", "/ornika/api/v1/tse/ab/7/writewormstore", "offset=1", 307,
       "/ornika/api/v1/tse/ab/7/writeWormStore?offset=1"},
      // As written, or not a word: the route's handler.
      {"GET", "/ornika/api/v1/tse/AB/7/readInfo", "", 200, ""},
      {"GET", "/ornika/api/v1/tse/ab/7/nothing", "", 200, ""},
      {"GET", "/ornika/api/v1/tse/ab/READINFO/readInfo", "", 200, ""},
      {"GET", "/ornika/api/v1/tse/lock/7/readInfo", "", 200, ""},
  };
  Router router = RecordingRouter();
  // Without this call .../7/readinfo would match route3 as an ordinary parameter and give 200
  // instead of a redirect. The router is not const here because the words are added to it after
  // its routes.
  AddSessionActionWords(router);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.query[0] ? std::string("?") + c.query : ""));
    ResponseWriter w;
    router.ServeHTTP(w, MakeRequest(c.method, c.path, c.query));
    // GET is redirected with 301 and POST with 307, which obliges the client to repeat the method
    // and the body, so that a POST does not arrive as a GET.
    EXPECT_EQ(w.Status(), c.status);
    EXPECT_EQ(w.Headers().Get("Location"), c.location);
  }
}

// Only requests that reach a TSE or a session may wait; the list and the router's own answers
// (redirects, 404, 405, OPTIONS) never do. The POST operations on a TSE run in order per TSE,
// whatever letter case names it; lock requests, which may wait for another session, do not.
TEST(RouterTest, PlacesOnAWorkerOnlyRoutesThatReachATSE) {
  const Router router = RecordingRouter();
  const struct {
    const char* method;
    const char* path;
    bool onWorker;
    const char* orderKey;
  } cases[] = {
      {"GET", "/ornika/api/v1/tses", false, ""},
      {"GET", "/ornika/api/v1/tses/", false, ""},
      {"GET", "/ornika/api/v1/TSES", false, ""},
      {"POST", "/ornika/api/v1/tses", false, ""},
      {"OPTIONS", "/ornika/api/v1/tses", false, ""},
      {"GET", "/nowhere", false, ""},
      {"GET", "/ornika/api/v1/tse/0042/lock", true, ""},
      {"GET", "/ornika/api/v1/tse/0042/7/unlock", true, ""},
      {"GET", "/ornika/api/v1/tse/0042/7/readWormStore", true, ""},
      {"POST", "/ornika/api/v1/tse/0042/7/sendCommand", true, "0042"},
      {"POST", "/ornika/api/v1/tse/00aB/7/sendCommand", true, "00ab"},
      {"POST", "/ornika/api/v1/tse/0042/7/writeWormStore", true, "0042"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    // The placement is asked for without serving the request, so no writer is needed. It follows
    // what would answer: POST /tses is a 405 and stays off the workers, while POST
    // .../tse/00aB/7/sendCommand goes to a worker with the lower-case key "00ab", which other
    // spellings of that serial number share.
    const Placement placement = router.PlacementOf(MakeRequest(c.method, c.path));
    EXPECT_EQ(placement.onWorker, c.onWorker);
    EXPECT_EQ(placement.orderKey, c.orderKey);
  }
}

}  // namespace
}  // namespace ornika
