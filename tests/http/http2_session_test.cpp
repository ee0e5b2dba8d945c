#include "http/http2_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <mutex>
#include <set>

#include "support/http2_memory_client.hpp"

namespace ornika {
namespace {

using namespace std::chrono_literals;
using test::HTTP2MemoryClient;
using Clock = std::chrono::steady_clock;

// A clock that moves only when the test moves it.
struct FakeClock {
  Clock::time_point now = Clock::time_point{} + 1h;
  std::function<Clock::time_point()> Function() {
    return [this] { return now; };
  }
};

// A session whose requests are recorded and answered by the test.
class HTTP2SessionTest : public ::testing::Test {
 protected:
  void Start(HTTP2Options options = {}) {
    client_ = std::make_unique<HTTP2MemoryClient>();
    options.now = clock_.Function();
    HTTP2Callbacks callbacks;
    callbacks.onRequest = [this](std::int32_t id, Request r) {
      requests_[id] = std::move(r);
      if (answerAtOnce_) Answer(id, 200, requests_[id].method + " " + requests_[id].path);
    };
    callbacks.onCancel = [this](std::int32_t id) { cancelled_.push_back(id); };
    session_ = std::make_unique<HTTP2Session>("127.0.0.1:40000", std::move(callbacks), std::move(options));
  }
  bool Answer(std::int32_t id, int status, std::string body) {
    return session_->SubmitResponse(id, status, {{"Content-Type", "application/json"}}, std::move(body));
  }

  FakeClock clock_;
  std::unique_ptr<HTTP2Session> session_;
  std::unique_ptr<HTTP2MemoryClient> client_ = std::make_unique<HTTP2MemoryClient>();
  std::map<std::int32_t, Request> requests_;
  std::vector<std::int32_t> cancelled_;
  bool answerAtOnce_ = true;
};

TEST_F(HTTP2SessionTest, HandsOverTheRequestAsTheHTTP1SideDoes) {
  Start();
  const auto id = client_->Submit("POST", "/ornika/api/v1/tse/AB%2fcd/1/sendCommand?offset=5&x=%41",
                                  R"({"data":"AQ=="})", {{"x-test", "yes"}, {"content-type", "application/json"}});
  client_->Exchange(*session_);

  ASSERT_EQ(requests_.count(id), 1u);
  const Request& r = requests_[id];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/ornika/api/v1/tse/AB%2fcd/1/sendCommand?offset=5&x=%41");
  EXPECT_EQ(r.path, "/ornika/api/v1/tse/AB/cd/1/sendCommand");
  EXPECT_EQ(r.rawQuery, "offset=5&x=%41");
  EXPECT_EQ(r.QueryValue("x"), "A");
  EXPECT_EQ(r.headers.Get("X-Test"), "yes");
  EXPECT_EQ(r.headers.Get("Host"), "localhost");
  EXPECT_EQ(r.body, R"({"data":"AQ=="})");
  EXPECT_EQ(r.remoteAddr, "127.0.0.1:40000");

  const auto& answer = client_->At(id);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.Status(), "200");
  EXPECT_EQ(answer.body, "POST /ornika/api/v1/tse/AB/cd/1/sendCommand");
  EXPECT_EQ(answer.headers.at("content-type"), "application/json");
  EXPECT_EQ(answer.headers.at("content-length"), std::to_string(answer.body.size()));
  EXPECT_TRUE(answer.headers.contains("date"));
}

TEST_F(HTTP2SessionTest, AnswersOnlyWhatHTTP2Allows) {
  answerAtOnce_ = false;
  Start();
  const auto get = client_->Submit("GET", "/a");
  const auto head = client_->Submit("HEAD", "/a");
  client_->Exchange(*session_);
  for (const auto id : {get, head}) {
    EXPECT_TRUE(session_->SubmitResponse(id, 405,
                                         {{"Allow", "GET, OPTIONS"},
                                          {"Connection", "close"},
                                          {"Transfer-Encoding", "chunked"},
                                          {"Content-Length", "999"}},
                                         "Method Not Allowed\n"));
  }
  client_->Exchange(*session_);
  for (const auto id : {get, head}) {
    SCOPED_TRACE(id);
    const auto& answer = client_->At(id);
    EXPECT_EQ(answer.Status(), "405");
    EXPECT_EQ(answer.headers.at("allow"), "GET, OPTIONS");
    EXPECT_FALSE(answer.headers.contains("connection"));
    EXPECT_FALSE(answer.headers.contains("transfer-encoding"));
    EXPECT_EQ(answer.headers.at("content-length"), "19");
    EXPECT_EQ(answer.body, id == head ? "" : "Method Not Allowed\n");
  }
}

// The session's owner runs it on one thread (here the test's io_context); handlers run on a
// pool and post their answers back. A handler that waits holds back no other stream.
TEST_F(HTTP2SessionTest, AnswersOneStreamWhileAnotherWaitsInItsHandler) {
  boost::asio::io_context strand;
  boost::asio::thread_pool workers(2);
  std::mutex mutex;
  std::condition_variable changed;
  bool slowMayFinish = false;
  bool slowWaiting = false;

  HTTP2Options options;
  options.now = clock_.Function();
  HTTP2Callbacks callbacks;
  callbacks.onRequest = [&](std::int32_t id, Request r) {
    boost::asio::post(workers, [&, id, r = std::move(r)] {
      if (r.path == "/slow") {
        std::unique_lock lock(mutex);
        slowWaiting = true;
        changed.notify_all();
        changed.wait(lock, [&] { return slowMayFinish; });
      }
      ResponseWriter w;
      w.Write(r.path);
      boost::asio::post(strand, [&, id, w] {
        session_->SubmitResponse(id, w);
        client_->Exchange(*session_);
      });
    });
  };
  session_ = std::make_unique<HTTP2Session>("127.0.0.1:1", std::move(callbacks), std::move(options));

  const auto slow = client_->Submit("GET", "/slow");
  const auto fast = client_->Submit("GET", "/fast");
  client_->Exchange(*session_);
  const auto runUntil = [&](auto condition) {
    const auto deadline = Clock::now() + 10s;
    while (!condition() && Clock::now() < deadline) {
      strand.restart();
      strand.run_for(5ms);
    }
    return condition();
  };
  ASSERT_TRUE(runUntil([&] { return client_->At(fast).closed; }));
  EXPECT_EQ(client_->At(fast).body, "/fast");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return slowWaiting; }));
    EXPECT_FALSE(client_->At(slow).closed);
    slowMayFinish = true;
    changed.notify_all();
  }
  ASSERT_TRUE(runUntil([&] { return client_->At(slow).closed; }));
  EXPECT_EQ(client_->At(slow).body, "/slow");
  workers.join();
}

TEST_F(HTTP2SessionTest, AnswersOversizedRequests413WithoutTheHandler) {
  // Each field counts its name, its value and 32: the pseudo-header fields of the request below
  // come to 43 + 44 + 51 + 53, and "x-big" to 5 + 32 and its value.
  constexpr std::size_t kBigValueAtLimit = 1000 - (43 + 44 + 51 + 53) - (5 + 32);
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* status;
    bool stillSending = false;  // the client has not ended its request
  };
  const std::vector<Case> cases = {
      {"body at the limit", std::string(1000, 'b'), {}, "200"},
      {"body over the limit", std::string(1001, 'b'), {}, "413"},
      {"announced body over the limit", "x", {{"content-length", "5000"}}, "413", true},
      {"header list at the limit", "", {{"x-big", std::string(kBigValueAtLimit, 'h')}}, "200"},
      {"header list over the limit", "", {{"x-big", std::string(kBigValueAtLimit + 1, 'h')}}, "413"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests_.clear();
    HTTP2Options options;
    options.maxBodyBytes = 1000;
    options.maxHeaderListBytes = 1000;
    Start(options);
    const auto id = client_->Submit("POST", "/ornika/api/v1/x", c.body, c.headers, !c.stillSending);
    client_->Exchange(*session_);
    EXPECT_EQ(client_->At(id).Status(), c.status);
    EXPECT_EQ(requests_.count(id), std::string(c.status) == "200" ? 1u : 0u);
    if (std::string(c.status) == "413") {
      EXPECT_EQ(client_->At(id).body, "Request Entity Too Large\n");
      EXPECT_EQ(client_->At(id).headers.at("content-type"), "text/plain; charset=utf-8");
    }
    // The connection serves on.
    const auto next = client_->Submit("GET", "/next");
    client_->Exchange(*session_);
    EXPECT_EQ(client_->At(next).Status(), "200");
    // A request the client has not ended stays open until it ends or its deadline passes.
    EXPECT_EQ(session_->OpenStreams(), c.stillSending ? 1u : 0u);
  }
}

// A client that goes on sending after its 413 may finish its request; what it sends is dropped.
// One that does not finish within the request deadline is reset.
TEST_F(HTTP2SessionTest, DropsTheRestOfABodyAnswered413) {
  HTTP2Options options;
  options.maxBodyBytes = 100;
  Start(options);
  const auto finishing = client_->Submit("POST", "/upload", std::string(101, 'a'), {}, false);
  const auto endless = client_->Submit("POST", "/upload", std::string(101, 'a'), {}, false);
  client_->Exchange(*session_);
  for (const auto id : {finishing, endless}) {
    EXPECT_EQ(client_->At(id).Status(), "413");
    EXPECT_EQ(client_->At(id).body, "Request Entity Too Large\n");
  }
  client_->SendMore(finishing, std::string(5000, 'b'), true);
  client_->SendMore(endless, std::string(5000, 'b'), false);
  client_->Exchange(*session_);
  EXPECT_TRUE(client_->At(finishing).closed);
  EXPECT_FALSE(client_->At(finishing).reset);
  EXPECT_FALSE(client_->At(endless).closed);

  clock_.now += options.requestDeadline;
  session_->Expire();
  client_->Exchange(*session_);
  EXPECT_TRUE(client_->At(endless).reset);
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(cancelled_.empty());
  EXPECT_EQ(session_->OpenStreams(), 0u);
  EXPECT_TRUE(session_->WantsRead());
}

// Bodies still arriving on one connection share one budget, so that many streams cannot each
// hold a maximal body.
TEST_F(HTTP2SessionTest, BoundsTheBodiesArrivingOnAllStreamsTogether) {
  HTTP2Options options;
  options.maxBodyBytes = 1000;
  Start(options);
  const auto first = client_->Submit("POST", "/a", std::string(600, 'a'), {}, false);
  const auto second = client_->Submit("POST", "/b", std::string(600, 'b'), {}, false);
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(second).Status(), "413");
  client_->SendMore(first, std::string(400, 'a'), true);
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(first).Status(), "200");
  // Handed to the handler, a body no longer counts.
  const auto third = client_->Submit("POST", "/c", std::string(1000, 'c'));
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(third).Status(), "200");
}

TEST_F(HTTP2SessionTest, LetsAClientThatExpectsContinueSendItsBody) {
  Start();
  const auto id = client_->Submit("POST", "/a", "", {{"expect", "100-continue"}}, false);
  client_->Exchange(*session_);
  ASSERT_EQ(client_->At(id).statuses, std::vector<std::string>{"100"});
  client_->SendMore(id, "body", true);
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(id).Status(), "200");
  EXPECT_EQ(requests_[id].body, "body");
}

TEST_F(HTTP2SessionTest, RefusesStreamsBeyondTheCap) {
  answerAtOnce_ = false;
  HTTP2Options options;
  options.maxConcurrentStreams = 2;
  Start(options);
  const auto a = client_->Submit("GET", "/a");
  const auto b = client_->Submit("GET", "/b");
  const auto c = client_->Submit("GET", "/c");
  client_->Exchange(*session_);
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_TRUE(client_->At(c).reset);
  EXPECT_EQ(client_->At(c).resetCode, static_cast<std::uint32_t>(NGHTTP2_REFUSED_STREAM));
  // Once one is answered, a new stream is served.
  EXPECT_TRUE(Answer(a, 200, "a"));
  client_->Exchange(*session_);
  answerAtOnce_ = true;
  const auto d = client_->Submit("GET", "/d");
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(d).Status(), "200");
  EXPECT_TRUE(Answer(b, 200, "b"));
}

TEST_F(HTTP2SessionTest, AStreamResetByTheClientCancelsItsRequest) {
  answerAtOnce_ = false;
  Start();
  const auto waiting = client_->Submit("GET", "/ornika/api/v1/tse/x/lock");
  const auto other = client_->Submit("GET", "/other");
  client_->Exchange(*session_);
  ASSERT_EQ(requests_.size(), 2u);
  client_->Reset(waiting);
  client_->Exchange(*session_);
  EXPECT_EQ(cancelled_, std::vector<std::int32_t>{waiting});
  // The late answer cannot be delivered; the other stream is unaffected.
  EXPECT_FALSE(Answer(waiting, 200, "{\"data\":1}"));
  EXPECT_TRUE(Answer(other, 200, "other"));
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(other).body, "other");
  EXPECT_EQ(cancelled_.size(), 1u);
  EXPECT_EQ(session_->OpenStreams(), 0u);
}

TEST_F(HTTP2SessionTest, ALostConnectionCancelsEveryUnansweredRequest) {
  answerAtOnce_ = false;
  Start();
  const auto a = client_->Submit("GET", "/a");
  const auto b = client_->Submit("GET", "/b");
  const auto answered = client_->Submit("GET", "/c");
  client_->Exchange(*session_);
  EXPECT_TRUE(Answer(answered, 200, "c"));
  client_->Exchange(*session_);
  session_->Abandon();
  std::set<std::int32_t> cancelled(cancelled_.begin(), cancelled_.end());
  EXPECT_EQ(cancelled, (std::set<std::int32_t>{a, b}));
  EXPECT_FALSE(Answer(a, 200, "late"));
  EXPECT_TRUE(session_->Done());
  session_->Abandon();
  EXPECT_EQ(cancelled_.size(), 2u);
}

// The type of the last whole frame in `bytes` (a server's output: frames only), or -1.
int LastFrameType(const std::string& bytes) {
  int type = -1;
  for (std::size_t at = 0; at + 9 <= bytes.size();) {
    const auto byte = [&](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    const std::size_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
    if (at + 9 + length > bytes.size()) break;
    type = static_cast<int>(byte(3));
    at += 9 + length;
  }
  return type;
}

TEST_F(HTTP2SessionTest, EndsTheSessionCleanlyOnMalformedInput) {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  const std::string emptySettings("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"not HTTP/2 at all", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"DATA on stream 0", preface + emptySettings + std::string("\x00\x00\x01\x00\x00\x00\x00\x00\x00x", 10)},
      {"SETTINGS of a bad length", preface + std::string("\x00\x00\x05\x04\x00\x00\x00\x00\x00", 9) + "abcde"},
      {"HEADERS with an undecodable block",
       preface + emptySettings + std::string("\x00\x00\x03\x01\x05\x00\x00\x00\x01\xff\xff\xff", 12)},
      {"a frame larger than allowed",
       preface + emptySettings + std::string("\x00\x80\x00\x00\x00\x00\x00\x00\x01", 9) + std::string(0x8000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    requests_.clear();
    Start();
    session_->Feed(c.bytes);
    std::string out;
    session_->TakeOutput(out);
    EXPECT_TRUE(session_->Done());
    EXPECT_FALSE(session_->Feed(preface));
    EXPECT_TRUE(requests_.empty());
    // What was written ends with a GOAWAY frame where the client got that far.
    if (c.bytes.starts_with(preface)) {
      EXPECT_EQ(LastFrameType(out), NGHTTP2_GOAWAY);
    }
  }
}

TEST_F(HTTP2SessionTest, ResetsRequestsThatDoNotArriveInTime) {
  answerAtOnce_ = false;
  HTTP2Options options;
  options.requestDeadline = 60s;
  Start(options);
  EXPECT_EQ(session_->NextDeadline(), clock_.now + 60s);

  const auto stalled = client_->Submit("POST", "/a", "part", {}, false);
  client_->Exchange(*session_);
  clock_.now += 10s;
  const auto waiting = client_->Submit("GET", "/lock");
  client_->Exchange(*session_);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(session_->NextDeadline(), clock_.now - 10s + 60s);

  clock_.now += 50s;
  session_->Expire();
  client_->Exchange(*session_);
  EXPECT_TRUE(client_->At(stalled).reset);
  EXPECT_FALSE(client_->At(waiting).closed);
  // A request in its handler has no deadline.
  EXPECT_EQ(session_->NextDeadline(), std::nullopt);
  clock_.now += 1h;
  session_->Expire();
  EXPECT_TRUE(Answer(waiting, 200, "ok"));
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(waiting).Status(), "200");
  EXPECT_TRUE(cancelled_.empty());
}

TEST_F(HTTP2SessionTest, EndsAConnectionIdleForTheDeadline) {
  Start();
  const auto id = client_->Submit("GET", "/a");
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(id).Status(), "200");
  clock_.now += 59s;
  session_->Expire();
  client_->Exchange(*session_);
  EXPECT_FALSE(client_->GoAwayReceived());
  clock_.now += 1s;
  ASSERT_EQ(session_->NextDeadline(), clock_.now);
  session_->Expire();
  client_->Exchange(*session_);
  EXPECT_TRUE(client_->GoAwayReceived());
  EXPECT_EQ(client_->GoAwayCode(), static_cast<std::uint32_t>(NGHTTP2_NO_ERROR));
  EXPECT_TRUE(session_->Done());
}

}  // namespace
}  // namespace ornika

namespace ornika {
namespace {

// A callback that throws ends the session with GOAWAY; nothing leaves Feed or TakeOutput.
TEST_F(HTTP2SessionTest, AThrowingCallbackEndsTheSessionWithGoAway) {
  struct Case {
    const char* name;
    bool throwInRequest;
  };
  for (const Case c : {Case{"onRequest", true}, Case{"onCancel", false}}) {
    SCOPED_TRACE(c.name);
    client_ = std::make_unique<HTTP2MemoryClient>();
    HTTP2Options options;
    options.now = clock_.Function();
    HTTP2Callbacks callbacks;
    callbacks.onRequest = [&](std::int32_t, Request r) {
      if (c.throwInRequest && r.path == "/throw") throw std::runtime_error("broken handler");
    };
    callbacks.onCancel = [&](std::int32_t) { throw std::runtime_error("broken cancel"); };
    session_ = std::make_unique<HTTP2Session>("127.0.0.1:1", std::move(callbacks), options);
    const auto waiting = client_->Submit("GET", "/wait");
    client_->Exchange(*session_);
    if (!c.throwInRequest) client_->Reset(waiting);
    client_->Submit("GET", "/throw");
    EXPECT_NO_THROW(client_->Exchange(*session_));
    EXPECT_TRUE(client_->GoAwayReceived());
    EXPECT_EQ(client_->GoAwayCode(), static_cast<std::uint32_t>(NGHTTP2_INTERNAL_ERROR));
    EXPECT_TRUE(session_->Done());
  }
}

// Requests beyond the cap on handlers wait in the session, unseen, and go on in arrival order as
// handlers finish; a waiting request whose stream is reset never reaches a handler.
TEST_F(HTTP2SessionTest, HoldsRequestsBeyondTheHandlerCapAndDropsResetOnes) {
  answerAtOnce_ = false;
  HTTP2Options options;
  options.maxRequestsInHandlers = 2;
  Start(options);
  std::vector<std::int32_t> ids;
  for (const char* path : {"/a", "/b", "/c", "/d", "/e"}) ids.push_back(client_->Submit("POST", path, "body"));
  client_->Exchange(*session_);
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_EQ(session_->InHandlers(), 2u);
  EXPECT_EQ(session_->Held(), 3u);

  client_->Reset(ids[2]);  // "/c", still held
  client_->Exchange(*session_);
  EXPECT_EQ(session_->Held(), 2u);
  EXPECT_TRUE(cancelled_.empty());  // it never reached a handler

  EXPECT_TRUE(Answer(ids[0], 200, "a"));
  session_->HandlerDone();
  client_->Exchange(*session_);
  ASSERT_EQ(requests_.size(), 3u);
  EXPECT_EQ(requests_.count(ids[2]), 0u);
  EXPECT_EQ(requests_.at(ids[3]).path, "/d");
  EXPECT_EQ(requests_.at(ids[3]).body, "body");

  // A handler whose stream is gone frees its room only when it has returned.
  client_->Reset(ids[1]);
  client_->Exchange(*session_);
  EXPECT_EQ(cancelled_, std::vector<std::int32_t>{ids[1]});
  EXPECT_EQ(requests_.size(), 3u);
  session_->HandlerDone();
  client_->Exchange(*session_);
  EXPECT_EQ(requests_.count(ids[4]), 1u);
  for (const auto id : {ids[3], ids[4]}) {
    EXPECT_TRUE(Answer(id, 200, "ok"));
    session_->HandlerDone();
  }
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(ids[4]).body, "ok");
  EXPECT_EQ(session_->OpenStreams(), 0u);
  EXPECT_EQ(session_->InHandlers(), 0u);
}

// A request and its reset that arrive in one read never reach a handler, however many there are.
TEST_F(HTTP2SessionTest, ARequestResetInTheSameReadNeverReachesAHandler) {
  answerAtOnce_ = false;
  Start();
  client_->Exchange(*session_);  // the SETTINGS of both sides
  std::string bytes;
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 20; ++i) {
    ids.push_back(client_->Submit("GET", "/ornika/api/v1/tse/x/1/readWormStore?offset=0&numblocks=32768"));
    bytes += client_->TakeOutput();
    client_->Reset(ids.back());
    bytes += client_->TakeOutput();
  }
  const auto kept = client_->Submit("GET", "/kept");
  bytes += client_->TakeOutput();
  session_->Feed(bytes);
  client_->Exchange(*session_);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_.begin()->first, kept);
  EXPECT_TRUE(cancelled_.empty());
  EXPECT_EQ(session_->OpenStreams(), 1u);
}

// Stream resets beyond a burst and a rate end the connection: the client resets streams faster
// than it could use them.
TEST_F(HTTP2SessionTest, ResetsFasterThanTheBudgetEndTheSessionWithEnhanceYourCalm) {
  answerAtOnce_ = false;
  HTTP2Options options;
  options.resetBurst = 5;
  options.resetsPerSecond = 2;
  Start(options);
  const auto resetOne = [&] {
    const auto id = client_->Submit("GET", "/ornika/api/v1/tse/x/1/readWormStore?offset=0&numblocks=32768");
    client_->Exchange(*session_);
    client_->Reset(id);
    client_->Exchange(*session_);
  };
  for (int i = 0; i < 5; ++i) resetOne();
  clock_.now += 1s;  // two more
  resetOne();
  resetOne();
  EXPECT_FALSE(client_->GoAwayReceived());
  EXPECT_TRUE(session_->WantsRead());

  resetOne();
  EXPECT_TRUE(client_->GoAwayReceived());
  EXPECT_EQ(client_->GoAwayCode(), static_cast<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_TRUE(session_->Done());
  EXPECT_FALSE(session_->Feed(client_->TakeOutput()));
}

// An answer that cannot move because a flow-control window stays shut: the stream's own window
// resets the stream at the write deadline, and the connection serves on; the connection's window
// ends the session. Until the deadline the answer waits.
TEST_F(HTTP2SessionTest, AnAnswerHeldByAShutWindowEndsAtTheWriteDeadline) {
  struct Case {
    const char* name;
    HTTP2MemoryClient::Receiving receiving;
    std::size_t answerBytes;
    bool sessionEnds;
  };
  const std::vector<Case> cases = {
      {"stream window shut", {{{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}}, true}, 100, false},
      {"connection window shut", {{{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}}, false}, 100'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cancelled_.clear();
    answerAtOnce_ = false;
    HTTP2Options options;
    options.writeDeadline = 5s;
    Start(options);
    client_ = std::make_unique<HTTP2MemoryClient>(c.receiving);
    const auto id = client_->Submit("GET", "/ornika/api/v1/tse/x/1/readWormStore?offset=0&numblocks=200");
    client_->Exchange(*session_);
    ASSERT_TRUE(Answer(id, 200, std::string(c.answerBytes, 'd')));
    client_->Exchange(*session_);
    EXPECT_EQ(client_->At(id).Status(), "200");
    EXPECT_LT(client_->At(id).body.size(), c.answerBytes);
    EXPECT_EQ(session_->NextDeadline(), clock_.now + 5s);

    clock_.now += 5s - 1ms;
    session_->Expire();
    client_->Exchange(*session_);
    EXPECT_FALSE(client_->At(id).closed);
    EXPECT_FALSE(client_->GoAwayReceived());

    clock_.now += 1ms;
    session_->Expire();
    client_->Exchange(*session_);
    EXPECT_EQ(client_->GoAwayReceived(), c.sessionEnds);
    EXPECT_EQ(session_->Done(), c.sessionEnds);
    if (session_->Done()) session_->Abandon();  // as the owner does when it closes
    EXPECT_EQ(cancelled_, std::vector<std::int32_t>{id});
    if (!c.sessionEnds) {
      EXPECT_TRUE(client_->At(id).reset);
      EXPECT_EQ(client_->At(id).resetCode, static_cast<std::uint32_t>(NGHTTP2_CANCEL));
      answerAtOnce_ = true;  // an answer without a body still goes through
      const auto next = client_->Submit("HEAD", "/next");
      client_->Exchange(*session_);
      EXPECT_EQ(client_->At(next).Status(), "200");
    }
  }
}

// A header list over the limit is answered 413 while it stays within twice the limit; beyond,
// the stream is reset without its fields being looked at, and the header compression state stays
// in step (a field that the client indexed in the reset block serves the next request). More
// oversize blocks than allowed end the connection at once.
TEST_F(HTTP2SessionTest, OversizeHeaderBlocksAreCutShortAndRepeatedOnesEndTheSession) {
  HTTP2Options options;
  options.maxHeaderListBytes = 1000;
  options.maxOversizeHeaderBlocks = 2;
  Start(options);
  std::vector<std::pair<std::string, std::string>> indexedFields;
  for (int i = 0; i < 10; ++i) indexedFields.emplace_back("x-f" + std::to_string(i), std::string(400, 'v'));
  indexedFields.emplace_back("x-keep", "kept");

  const auto slightly = client_->Submit("GET", "/a", "", {{"x-big", std::string(1100, 'h')}});
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(slightly).Status(), "413");

  const auto far = client_->Submit("GET", "/b", "", indexedFields);
  client_->Exchange(*session_);
  EXPECT_TRUE(client_->At(far).reset);
  EXPECT_TRUE(client_->At(far).statuses.empty());

  const auto next = client_->Submit("GET", "/c", "", {{"x-keep", "kept"}});
  client_->Exchange(*session_);
  EXPECT_EQ(client_->At(next).Status(), "200");
  EXPECT_EQ(requests_.at(next).headers.Get("x-keep"), "kept");
  EXPECT_FALSE(client_->GoAwayReceived());
  EXPECT_EQ(requests_.size(), 1u);

  client_->Submit("GET", "/d", "", {{"x-big", std::string(1100, 'h')}});
  client_->Exchange(*session_);
  EXPECT_TRUE(client_->GoAwayReceived());
  EXPECT_EQ(client_->GoAwayCode(), static_cast<std::uint32_t>(NGHTTP2_ENHANCE_YOUR_CALM));
  EXPECT_TRUE(session_->Done());
  EXPECT_EQ(requests_.size(), 1u);
}

}  // namespace
}  // namespace ornika
