/*
 * Starts an HTTPS server on a loopback port for each test and judges it from the client's side.
 * HTTPSClient makes whole exchanges and opens a new connection when the old one has ended;
 * RawTLSConnection is used where a test must choose the exact bytes, their timing, or see the
 * connection close. Many tests run the Echo handler, whose answer shows what reached it, and tests
 * of refused or unfinished requests check that handled_ stays 0. The server works on other
 * threads, so effects such as log lines and counters are often polled with a bound instead of read
 * at once.
 */
#include "http/server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "server_fixture.hpp"

namespace ornika {
namespace {

TEST_F(ServerTest, HandsTheRequestOverAsReceived) {
  StartServer(Echo);
  HTTPSClient client("127.0.0.1", Port());
  const auto res = client.Request("POST", "/a%20b/c%2Fd?x=%41&y", "payload", {{"X-Test", "yes"}});
  EXPECT_EQ(res.status, 200);
  // The echo joins its fields with bars: method, target as sent, path, query, peer, X-Test and
  // body. The path is decoded (%20 becomes a space, %2F a slash) while the query keeps %41 as it
  // is. The prefix ends at the colon after the peer's address because the client's port differs
  // from run to run.
  const std::string prefix = "POST|/a%20b/c%2Fd?x=%41&y|/a b/c/d|x=%41&y|127.0.0.1:";
  ASSERT_EQ(res.body.substr(0, prefix.size()), prefix);
  // The last bar stands before "payload"; four characters back is the bar before "yes", so the
  // comparison starts there and skips the unknown port.
  EXPECT_EQ(res.body.substr(res.body.rfind('|') - 4), "|yes|payload");
  EXPECT_EQ(res.Header("Content-Type"), "text/plain");
  EXPECT_EQ(res.Header("Content-Length"), std::to_string(res.body.size()));
  EXPECT_TRUE(res.HasHeader("Date"));
}

TEST_F(ServerTest, ReportsIPv6PeersInBrackets) {
  server_ = std::make_unique<HTTPSServer>(Echo);
  // Port 0 lets the kernel choose a free port. The failure of Listen is what tells that the test
  // has to be skipped.
  if (!server_->Listen("[::1]:0", tls_.CertificatePath(), tls_.KeyPath())) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  ASSERT_TRUE(server_->Start());
  HTTPSClient client("::1", Port());
  const auto res = client.Get("/");
  EXPECT_NE(res.body.find("|[::1]:"), std::string::npos) << res.body;
}

TEST_F(ServerTest, SpeaksTLS12And13Only) {
  StartServer(Echo);
  struct Case {
    int version;
    const char* name;
    bool works;
  };
  const Case cases[] = {
      {TLS1_3_VERSION, "TLSv1.3", true}, {TLS1_2_VERSION, "TLSv1.2", true}, {TLS1_1_VERSION, "TLSv1.1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ClientOptions options;
    // With the minimum equal to the maximum the client cannot fall back, so a success proves that
    // the server accepts exactly this version.
    options.minTLSVersion = c.version;
    options.maxTLSVersion = c.version;
    HTTPSClient client("127.0.0.1", Port(), options);
    const auto res = client.TryRequest("GET", "/");
    EXPECT_EQ(res.has_value(), c.works) << (res ? "" : res.error());
    if (res) {
      EXPECT_EQ(client.TLSVersion(), c.name);
    }
  }
}

TEST_F(ServerTest, KeepsTheConnectionAliveUntilTheClientAsksToClose) {
  StartServer(Echo);
  HTTPSClient client("127.0.0.1", Port());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Get("/").status, 200);
  // Three answers over one connection: a server that closed after each answer would bring the
  // count to 3.
  EXPECT_EQ(client.ConnectionsOpened(), 1);

  const auto res = client.Request("GET", "/", "", {{"Connection", "close"}});
  EXPECT_EQ(res.Header("Connection"), "close");
  EXPECT_FALSE(client.Connected());
  // The same client connects again for this request, which raises the count from 1 to 2.
  EXPECT_EQ(client.Get("/").status, 200);
  EXPECT_EQ(client.ConnectionsOpened(), 2);
}

TEST_F(ServerTest, AnswersPipelinedRequestsInOrder) {
  StartServer(Echo);
  RawTLSConnection raw("127.0.0.1", Port());
  // Both requests leave in one write, so the second can already be waiting while the first is
  // handled. It carries "Connection: close" because ReadUntilClosed needs the server to end the
  // connection.
  ASSERT_EQ(raw.Send("GET /one HTTP/1.1\r\nHost: x\r\n\r\nGET /two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            "");
  const auto got = raw.ReadUntilClosed(10s);
  EXPECT_TRUE(got.closed);
  const auto one = got.data.find("GET|/one|");
  const auto two = got.data.find("GET|/two|");
  ASSERT_NE(one, std::string::npos) << got.data;
  ASSERT_NE(two, std::string::npos) << got.data;
  EXPECT_LT(one, two);
}

TEST_F(ServerTest, HeadAnswerCarriesTheLengthButNoBody) {
  StartServer([](ResponseWriter& w, const Request&) { HTTPError(w, "Method Not Allowed", 405); });
  RawTLSConnection raw("127.0.0.1", Port());
  ASSERT_EQ(raw.Send("HEAD /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), "");
  const auto got = raw.ReadUntilClosed(10s);
  EXPECT_NE(got.data.find("HTTP/1.1 405 Method Not Allowed\r\n"), std::string::npos) << got.data;
  // "Method Not Allowed" has 18 characters and the line end after it makes 19, the length of the
  // body that a HEAD answer leaves out.
  EXPECT_NE(got.data.find("Content-Length: 19\r\n"), std::string::npos) << got.data;
  // The blank line that ends the head must be the last thing received; a body sent by mistake
  // would follow it.
  EXPECT_TRUE(got.data.ends_with("\r\n\r\n")) << got.data;
}

TEST_F(ServerTest, BlockedHandlerHoldsBackNoOtherConnection) {
  Gate gate;
  StartServer([&](ResponseWriter& w, const Request& r) {
    if (r.path == "/block") gate.Wait();
    w.Write(r.path);
  });
  std::string blockedAnswer;
  std::thread blocked([&] {
    HTTPSClient client("127.0.0.1", Port());
    blockedAnswer = client.Get("/block").body;
  });
  // Without this wait the fast requests could be over before the blocking one reached its handler,
  // and the test would prove nothing.
  ASSERT_TRUE(gate.WaitForWaiters(1));

  for (int i = 0; i < 3; ++i) {
    HTTPSClient other("127.0.0.1", Port());
    EXPECT_EQ(other.Get("/fast").body, "/fast");
  }
  // Reading the string here does not race with the other thread: it assigns the answer after Get
  // returns, which cannot happen before the gate opens.
  EXPECT_TRUE(blockedAnswer.empty());
  gate.Open();
  blocked.join();
  EXPECT_EQ(blockedAnswer, "/block");
}

TEST_F(ServerTest, FailureOutsideTheRouterEndsOnlyThatConnection) {
  StartServer([](ResponseWriter& w, const Request& r) {
    if (r.path == "/throw") throw std::runtime_error("no recovery here");
    w.Write("fine");
  });
  HTTPSClient client("127.0.0.1", Port());
  // The exception reaches the server itself, which ends the connection without an answer, so the
  // client gets an error and not a status.
  EXPECT_FALSE(client.TryRequest("GET", "/throw").has_value());
  // The client may notice the end of the connection before the server's thread has written its log
  // line, hence the wait.
  EXPECT_TRUE(logOutput_->WaitForCount(1, 10s));
  EXPECT_NE(logOutput_->Text().find("no recovery here"), std::string::npos);
  EXPECT_EQ(client.Get("/ok").body, "fine");
}

TEST_F(ServerTest, StalledClientsAreDisconnectedAtTheDeadline) {
  StartServer(Echo, Quick());
  struct Case {
    const char* name;
    bool handshake;
    std::string sent;
  };
  // Each case stops one stage later: before TLS, before the head, inside the head, after 5 of 10
  // announced bytes, and after a chunk without the final zero chunk.
  const Case cases[] = {
      {"no TLS handshake", false, ""},
      {"nothing sent", true, ""},
      {"half a head", true, "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"half a body", true, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n12345"},
      {"half a chunked body", true, "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawTLSConnection raw("127.0.0.1", Port(), c.handshake);
    if (!c.sent.empty()) {
      ASSERT_EQ(raw.Send(c.sent), "");
    }
    const auto got = raw.ReadUntilClosed(10s);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.data, "") << "no answer to a request that never arrived";
  }
  // The counter is not reset between the cases, so one check after the loop covers them all.
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(ServerTest, DeadlineCoversTheWholeRequestNotEachRead) {
  StartServer(Echo, Quick());
  RawTLSConnection raw("127.0.0.1", Port());
  // The header's value is left open: each byte sent below extends it, and the head never reaches
  // its blank line.
  ASSERT_EQ(raw.Send("GET /slow HTTP/1.1\r\nHost: x\r\nX-Padding: "), "");
  // A byte every 20 ms keeps every single read short, yet the request never completes; the
  // server ends the connection, after which sending fails.
  int sent = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 10s && raw.Send("a").empty()) {
    ++sent;
    std::this_thread::sleep_for(20ms);  // the client's pace, not a wait for the server
  }
  // Sending a fourth byte means that the connection outlived at least three pauses of 20 ms, so it
  // was not refused at the start.
  EXPECT_GT(sent, 3) << "the connection was ended before its deadline";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the trickling client was never cut off";
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(ServerTest, IdleKeepAliveConnectionIsClosedAfterTheDeadline) {
  StartServer(Echo, Quick());
  RawTLSConnection raw("127.0.0.1", Port());
  ASSERT_EQ(raw.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  // This read may stop in the middle of the first answer. What is left of it arrives with the next
  // read, so only the closing is checked there.
  const auto first = raw.ReadUntil("GET|/first|", 10s);
  ASSERT_FALSE(first.closed);
  const auto rest = raw.ReadUntilClosed(10s);
  EXPECT_TRUE(rest.closed);
  // The client can see the close before the server has taken the connection off its count.
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));
}

TEST_F(ServerTest, SlowHandlerIsNotCutOffByTheDeadline) {
  ServerOptions options = Quick();
  // The handler sleeps 3 * 250 = 750 ms. Its answer arrives whole only if the time spent in the
  // handler does not count against the deadline.
  options.requestDeadline = 250ms;  // room for the request to arrive on a loaded machine
  StartServer(
      [&](ResponseWriter& w, const Request&) {
        std::this_thread::sleep_for(3 * options.requestDeadline);  // the point: longer than the deadline
        w.Write("late but complete");
      },
      options);
  HTTPSClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Get("/").body, "late but complete");
}

TEST_F(ServerTest, OversizedRequestsAreAnswered413WithoutTheHandler) {
  StartServer(Echo, Quick());
  const std::string bigValue(1100, 'h');
  const std::string body2048(2048, 'b');
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The limit is inclusive: a body of 2048 bytes passes and 2049 is refused. The second case sends
  // no body at all, so the announced length alone must bring the 413. In the third, the chunk size
  // 801 is hexadecimal for 2049, which is body2048 and one more "b".
  const Case cases[] = {
      {"head over the limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + bigValue + "\r\n\r\n", 413},
      {"announced body over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2049\r\n\r\n", 413},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n801\r\n" + body2048 + "b\r\n0\r\n\r\n", 413},
      {"body at the limit",
       "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 2048\r\n\r\n" + body2048, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case at the limit does reach the handler, so the count starts from zero each time and
    // the cases can stand in any order.
    handled_ = 0;
    RawTLSConnection raw("127.0.0.1", Port());
    ASSERT_EQ(raw.Send(c.request), "");
    const auto got = raw.ReadUntilClosed(10s);
    EXPECT_TRUE(got.closed);
    // "HTTP/1.1 " has 9 characters and the status 3, so the first 12 hold both and leave out the
    // reason phrase.
    EXPECT_EQ(got.data.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << got.data.substr(0, 200);
    if (c.status == 413) {
      EXPECT_TRUE(got.data.ends_with("\r\n\r\nRequest Entity Too Large\n")) << got.data;
      EXPECT_NE(got.data.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
      EXPECT_EQ(handled_.load(), 0);
    }
  }
}

TEST_F(ServerTest, MalformedRequestIsAnswered400AndTheConnectionEnds) {
  StartServer(Echo, Quick());
  // The faults lie in different places: the request line, a header without a colon, a target
  // without a leading slash, and a percent escape that is not hexadecimal.
  const char* requests[] = {"NOT HTTP AT ALL\r\n\r\n", "GET / HTTP/1.1\r\nBad Header\r\n\r\n",
                            "GET relative HTTP/1.1\r\nHost: x\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n"};
  for (const char* request : requests) {
    SCOPED_TRACE(request);
    RawTLSConnection raw("127.0.0.1", Port());
    ASSERT_EQ(raw.Send(request), "");
    const auto got = raw.ReadUntilClosed(10s);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.data.substr(0, 12), "HTTP/1.1 400") << got.data;
  }
  EXPECT_EQ(handled_.load(), 0);
}

TEST_F(ServerTest, AnswersExpectContinueBeforeTheBody) {
  StartServer(Echo);
  RawTLSConnection raw("127.0.0.1", Port());
  ASSERT_EQ(
      raw.Send("POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"),
      "");
  // The body is still held back here. A server that waited for it before answering would leave
  // both sides waiting until the read's time limit.
  const auto interim = raw.ReadUntil("\r\n\r\n", 10s);
  EXPECT_EQ(interim.data, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_EQ(raw.Send("data"), "");
  const auto final = raw.ReadUntilClosed(10s);
  EXPECT_NE(final.data.find("POST|/c|"), std::string::npos) << final.data;
  EXPECT_TRUE(final.data.ends_with("|data"));
}

TEST_F(ServerTest, ListenReportsUnusableFilesAndAddresses) {
  const std::string folder = tls_.Folder();
  std::ofstream(folder + "/garbage.pem") << "not a certificate\n";
  // A valid pair of its own: its key loads without trouble and fails only because it does not
  // belong to the fixture's certificate.
  const auto other = test::WriteSelfSignedCertificate(folder, "other.crt", "other.key");
  struct Case {
    const char* name;
    std::string address, certificate, key, errorPart;
  };
  // The last address is from a range reserved for documentation, so a machine is not expected to
  // own it and the bind fails. Each errorPart is a fragment, as the text around it may vary.
  const Case cases[] = {
      {"certificate missing", "127.0.0.1:0", folder + "/none.crt", tls_.KeyPath(),
       "open " + folder + "/none.crt: No such file"},
      {"key missing", "127.0.0.1:0", tls_.CertificatePath(), folder + "/none.key",
       "open " + folder + "/none.key: No such file"},
      {"certificate not PEM", "127.0.0.1:0", folder + "/garbage.pem", tls_.KeyPath(), "failed to load certificate"},
      {"key not PEM", "127.0.0.1:0", tls_.CertificatePath(), folder + "/garbage.pem", "failed to load private key"},
      {"key of another certificate", "127.0.0.1:0", tls_.CertificatePath(), other.keyPath, "private key"},
      {"no port", "127.0.0.1", tls_.CertificatePath(), tls_.KeyPath(), "missing port in address"},
      {"address not local", "192.0.2.1:0", tls_.CertificatePath(), tls_.KeyPath(), "bind"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPSServer server(Echo);
    const Result<void> listening = server.Listen(c.address, c.certificate, c.key);
    ASSERT_FALSE(listening);
    EXPECT_NE(listening.error().Text().find(c.errorPart), std::string::npos) << listening.error().Text();
    // A server that does not listen refuses to serve rather than returning at once as if stopped.
    for (const Result<void>& served : {server.Serve(), server.Start()}) {
      ASSERT_FALSE(served);
      EXPECT_EQ(served.error().Text(), "HTTPS server: not listening");
    }
  }

  StartServer(Echo);
  HTTPSServer second(Echo);
  // The first server still holds this port, so the failure comes from the bind and not from the
  // files, which are the same valid ones.
  const Result<void> inUse =
      second.Listen("127.0.0.1:" + std::to_string(Port()), tls_.CertificatePath(), tls_.KeyPath());
  ASSERT_FALSE(inUse);
  EXPECT_NE(inUse.error().Text().find("bind"), std::string::npos) << inUse.error().Text();
}

TEST_F(ServerTest, StopEndsIdleConnections) {
  StartServer(Echo);
  HTTPSClient a("127.0.0.1", Port());
  HTTPSClient b("127.0.0.1", Port());
  EXPECT_EQ(a.Get("/").status, 200);
  EXPECT_EQ(b.Get("/").status, 200);
  EXPECT_EQ(server_->OpenConnections(), 2U);
  server_->Stop();
  // There is no polling here: Stop must have ended the connections by the time it returns.
  EXPECT_EQ(server_->OpenConnections(), 0U);
  EXPECT_FALSE(a.TryRequest("GET", "/").has_value());
}

// Restores the descriptor limit and closes the filler descriptors on every way out.
class DescriptorExhaustion {
 public:
  // Lowers the soft limit to at most 4096, then duplicates descriptor 0 until dup fails, so that
  // the process has no free descriptor left. A soft limit of 1048576 becomes 4096, which keeps the
  // loop short; one of 1024 stays as it is.
  DescriptorExhaustion() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 4096);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) fillers_.push_back(fd);
  }
  ~DescriptorExhaustion() { Release(); }
  DescriptorExhaustion(const DescriptorExhaustion&) = delete;
  DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;
  void Release() {
    for (int fd : fillers_) ::close(fd);
    // Emptying the list lets Release run twice, by hand and then from the destructor, without
    // closing numbers that may belong to something else by then.
    fillers_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST_F(ServerTest, RunningOutOfDescriptorsNeitherEndsNorSpinsTheAcceptLoop) {
  ServerOptions options;
  options.acceptRetryDelay = 20ms;
  StartServer(Echo, options);

  // The client's socket exists before the descriptors run out; connecting needs no new one.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(Port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    DescriptorExhaustion exhaustion;
    // This succeeds although the server cannot accept: the kernel completes the connection and
    // keeps it in the listening socket's queue.
    ASSERT_EQ(::connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_TRUE(WaitFor([&] { return server_->Stats().acceptFailures >= 3; })) << "the failed accept is retried";
    const auto start = std::chrono::steady_clock::now();
    // The clock is read before the counter, so the measured time can only come out too long. The
    // first of the three further failures may follow at once, but the other two each need a full
    // delay: at least 2 * 20 = 40 ms.
    const auto failures = server_->Stats().acceptFailures;
    ASSERT_TRUE(WaitFor([&] { return server_->Stats().acceptFailures >= failures + 3; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * options.acceptRetryDelay) << "retries are paced";
  }
  // At least six accepts have failed by now, three for each wait above, yet they share one log
  // line.
  EXPECT_EQ(logOutput_->Count(), 1U) << "one line for the whole episode: " << logOutput_->Text();
  EXPECT_NE(logOutput_->Text().find("accept failed"), std::string::npos) << logOutput_->Text();

  // The waiting connection is served once descriptors are free again: it is not TLS, so the
  // server ends it.
  ASSERT_EQ(::send(sock, "hello\r\n\r\n", 9, MSG_NOSIGNAL), 9);
  char buffer[256];
  // 0 means an orderly close and -1 a reset; either way the server ended the connection without
  // sending a byte.
  EXPECT_LE(::recv(sock, buffer, sizeof buffer, 0), 0);
  ::close(sock);
  HTTPSClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Get("/").status, 200);
}

}  // namespace
}  // namespace ornika
