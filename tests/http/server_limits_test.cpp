// The server under load and abuse: the bound on requests in flight, the connection caps, many
// idle and slow connections under a small descriptor limit, clients that go away or keep
// sending, the orderly stop, and what TLS offers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <vector>

#include "server_fixture.hpp"
#include "support/http2_tls_client.hpp"

namespace ornika {
namespace {

// A plain TCP connection to the server, from `source` (any address of 127/8), closed on every
// way out.
class TCPConnection {
 public:
  // Binding before connecting is what makes the server see `source` as the client's address; the
  // port left at zero lets the system pick one. When any step fails the descriptor ends as -1,
  // which Ok() reports.
  explicit TCPConnection(std::uint16_t port, const char* source = "127.0.0.1")
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      Close();
    }
  }
  ~TCPConnection() { Close(); }
  // The moved-from object keeps -1, so its destructor closes nothing. Vectors of connections rely
  // on this when they grow.
  TCPConnection(TCPConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TCPConnection& operator=(TCPConnection&&) = delete;
  TCPConnection(const TCPConnection&) = delete;
  TCPConnection& operator=(const TCPConnection&) = delete;

  [[nodiscard]] bool Ok() const { return fd_ >= 0; }
  [[nodiscard]] int Fd() const { return fd_; }
  bool Send(std::string_view bytes) const {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. A partial send counts as a failure.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the server has closed the connection, waiting for it up to `timeout`.
  [[nodiscard]] bool ClosedByServer(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    // A time-out means that the connection is still open, and so does a failed poll.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char byte = 0;
    // Readable with nothing to read is the peer's end (0) or a reset (-1). A byte that did arrive
    // is consumed and counts as open.
    return ::recv(fd_, &byte, 1, MSG_DONTWAIT) <= 0;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Setting -1 makes a second call harmless, as when the destructor follows an explicit Close().
    fd_ = -1;
  }

 private:
  int fd_;
};

// The soft descriptor limit lowered for the test and restored afterwards.
class SoftDescriptorLimit {
 public:
  explicit SoftDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // Only the soft value changes, and it may not exceed the hard one. The hard limit stays as it
    // was, because an unprivileged process could not raise it again.
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~SoftDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  SoftDescriptorLimit(const SoftDescriptorLimit&) = delete;
  SoftDescriptorLimit& operator=(const SoftDescriptorLimit&) = delete;
  [[nodiscard]] rlim_t Hard() const { return saved_.rlim_max; }

 private:
  rlimit saved_{};
};

// Counts this process's threads from the "Threads:" line of Linux's /proc; the text after those
// eight characters is the number, and stoi skips the blank before it. Returns -1 when there is no
// such line.
int ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Fills both request slots with handlers held at the gate, then checks that further requests are
// turned away without losing their connection, and that service resumes once the gate opens.
TEST_F(ServerTest, RequestsBeyondTheBoundAreAnswered503WithRetryAfter) {
  Gate gate;
  ServerOptions options;
  options.maxRequestsInFlight = 2;
  StartServer(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/block") gate.Wait();
        w.Write(r.path);
      },
      options);
  std::vector<std::future<std::string>> blocked;
  for (int i = 0; i < 2; ++i) {
    // Get() blocks until its answer comes, so each held request needs its own thread and client.
    blocked.push_back(
        std::async(std::launch::async, [this] { return HTTPSClient("127.0.0.1", Port()).Get("/block").body; }));
  }
  // Both requests must be inside the handler before the next ones are sent; otherwise "/more"
  // could still find a free slot and get 200.
  ASSERT_TRUE(gate.WaitForWaiters(2));

  HTTPSClient client("127.0.0.1", Port());
  for (int i = 0; i < 3; ++i) {
    const auto res = client.Get("/more");
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(res.Header("Retry-After"), "1");
    EXPECT_EQ(res.body, "Service Unavailable\n");
  }
  EXPECT_EQ(client.ConnectionsOpened(), 1) << "a refused request leaves the connection usable";
  EXPECT_EQ(logOutput_->Count(), 1U) << "one line for a burst: " << logOutput_->Text();
  EXPECT_NE(logOutput_->Text().find("requests in flight"), std::string::npos);

  // The gate has to open before the futures are read, since get() waits for answers that the
  // handlers hold back.
  gate.Open();
  for (auto& f : blocked) EXPECT_EQ(f.get(), "/block");
  EXPECT_EQ(client.Get("/more").body, "/more");
}

// Requests that never wait are answered where they were read, so they get through while every
// worker is taken by requests that wait, over either protocol.
TEST_F(ServerTest, RequestsThatCannotWaitAreAnsweredWhileEveryWorkerIsTaken) {
  Gate gate;
  ServerOptions options;
  options.maxRequestsInFlight = 2;
  StartServer(RequestHandler(
                  [&](ResponseWriter& w, const Request& r) {
                    if (r.path == "/block") gate.Wait();
                    w.Write(r.path);
                  },
                  [](const Request& r) { return Placement{.onWorker = r.path == "/block", .orderKey = {}}; }),
              options);
  std::vector<std::future<std::string>> blocked;
  for (int i = 0; i < 2; ++i) {
    blocked.push_back(
        std::async(std::launch::async, [this] { return HTTPSClient("127.0.0.1", Port()).Get("/block").body; }));
  }
  // From here both workers are held, so an answer to "/quick" can only come from the thread that
  // read it.
  ASSERT_TRUE(gate.WaitForWaiters(2));

  HTTPSClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Get("/quick").body, "/quick");
  test::HTTP2TLSClient h2(Port(), "user", "password");
  const auto stream = h2.Get("/quick");
  EXPECT_EQ(h2.Await(stream, 10s).body, "/quick");
  EXPECT_EQ(client.Get("/block").status, 503) << "a request that may wait still needs a worker";

  gate.Open();
  for (auto& f : blocked) EXPECT_EQ(f.get(), "/block");
}

TEST_F(ServerTest, ClientStillSendingSeesTheEarlyAnswer) {
  StartServer(Echo, Quick());
  RawTLSConnection raw("127.0.0.1", Port());
  // The announced 100000000 bytes are far over the 2048 that Quick() allows, so the head alone is
  // enough for a refusal.
  ASSERT_EQ(raw.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"), "");
  // The client goes on sending a body the server will never take; without a lingering close
  // the unread data makes the server's close a reset, which destroys the answer on its way.
  const std::string chunk(64 * 1024, 'b');
  // Offers up to 32 times 64 KiB, 2 MiB in all. A failed send just ends the loop, as the server
  // may have closed by then; what counts is the answer read afterwards.
  for (int i = 0; i < 32; ++i) {
    if (!raw.Send(chunk).empty()) break;
  }
  const auto got = raw.ReadUntilClosed(10s);
  EXPECT_EQ(got.data.substr(0, 12), "HTTP/1.1 413") << got.data.substr(0, 200);
  EXPECT_TRUE(got.data.ends_with("Request Entity Too Large\n"));
  EXPECT_EQ(handled_.load(), 0);
}

// Goes through three situations: one address over its own cap, the whole table full, and a table
// with only busy connections. The first two drop a waiting connection in favour of the new one,
// the third refuses the new one.
TEST_F(ServerTest, ConnectionCapsMakeRoomOrRefuse) {
  ServerOptions options;
  options.maxConnections = 6;
  options.maxConnectionsPerAddress = 3;
  Gate gate;
  StartServer(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/block") gate.Wait();
        w.Write(r.path);
      },
      options);

  // One address beyond its cap: its connection that waited longest goes.
  std::vector<TCPConnection> a;
  for (int i = 0; i < 4; ++i) {
    a.emplace_back(Port(), "127.0.0.2");
    // The count goes 1, 2, 3 and stays at 3 for the fourth connection. That last check can hold
    // before the server has acted, so the wait on a[0] below settles it.
    ASSERT_TRUE(WaitFor(
        [&] { return server_->OpenConnections() == std::min<std::size_t>(static_cast<std::size_t>(i) + 1, 3); }));
  }
  EXPECT_TRUE(a[0].ClosedByServer(5s));
  // A zero time-out only asks about the present state: the second oldest must not have gone along
  // with the first.
  EXPECT_FALSE(a[1].ClosedByServer(0ms));

  // The whole table full: again the longest waiting goes, of any address.
  TCPConnection b1(Port(), "127.0.0.3");
  TCPConnection b2(Port(), "127.0.0.3");
  TCPConnection b3(Port(), "127.0.0.3");
  // Three connections left from the first address and three from this one fill the table of 6. The
  // HTTPS client is the seventh, and a[1] is now the oldest.
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 6; }));
  HTTPSClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Get("/served").body, "/served");
  EXPECT_TRUE(a[1].ClosedByServer(5s));

  // Every connection busy: a new one is refused.
  a.clear();
  client.Close();
  options.maxConnections = 2;
  options.maxConnectionsPerAddress = 2;
  // The fixture replaces its server, so Port() now names the new one. The log output and the gate,
  // still closed, are shared with the first part.
  StartServer(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/block") gate.Wait();
        w.Write(r.path);
      },
      options);
  std::vector<std::future<std::string>> blocked;
  for (int i = 0; i < 2; ++i) {
    blocked.push_back(
        std::async(std::launch::async, [this] { return HTTPSClient("127.0.0.1", Port()).Get("/block").body; }));
    // Waits for each request to reach its handler before the next client connects. A connection
    // that is not yet busy could be dropped to make room, which would spoil the setup.
    ASSERT_TRUE(gate.WaitForWaiters(i + 1));
  }
  TCPConnection refused(Port(), "127.0.0.4");
  EXPECT_TRUE(refused.ClosedByServer(5s));
  gate.Open();
  for (auto& f : blocked) EXPECT_EQ(f.get(), "/block");
  const auto text = logOutput_->Text();
  EXPECT_NE(text.find("connections of one client address at their limit of 3"), std::string::npos) << text;
  EXPECT_NE(text.find("open connections at their limit of 2, all busy"), std::string::npos) << text;
  // The first server dropped connections for two reasons but logged only the first of them; the
  // other line comes from the second server.
  EXPECT_EQ(logOutput_->Count(), 2U) << "one line a minute per server: " << text;
}

// Holds 3000 connections that never start TLS and 20 with unfinished requests, and checks that
// they cost no threads, that ordinary clients are still served, and that the table empties
// afterwards.
TEST_F(ServerTest, ManyIdleAndSlowConnectionsUnderASmallDescriptorLimit) {
  std::unique_ptr<SoftDescriptorLimit> limit = std::make_unique<SoftDescriptorLimit>(1024);
  // Both ends of each connection live in this process: 3020 connections take 6040 descriptors,
  // besides those for logs and libraries.
  if (limit->Hard() < 8192) GTEST_SKIP() << "the hard descriptor limit is too low for this test";
  ServerOptions options;
  options.handshakeDeadline = 120s;  // the idle connections never start TLS; they stay while the test runs
  StartServer(Echo, options);        // raises the soft limit to the hard one
  EXPECT_GT(server_->Stats().maxConnections, 4000U);
  HTTPSClient("127.0.0.1", Port()).Get("/");  // every I/O thread and one worker have started
  // Taken after one served request, so that threads started on first use are not mistaken for
  // threads started by idle connections.
  const int threadsBefore = ProcessThreads();

  std::vector<TCPConnection> idle;
  for (int i = 0; i < 3000; ++i) {
    // Spread over addresses, as the tills of a shop are.
    const std::string source = "127.0.1." + std::to_string(1 + i % 200);
    idle.emplace_back(Port(), source.c_str());
    ASSERT_TRUE(idle.back().Ok()) << i;
  }
  std::vector<std::unique_ptr<RawTLSConnection>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<RawTLSConnection>("127.0.0.1", Port()));
    // Without the blank line that ends a head, the request stays incomplete and reaches no
    // handler.
    ASSERT_EQ(slow.back()->Send("GET / HTTP/1.1\r\n"), "");
  }
  // 3000 idle and 20 slow ones make 3020. The match is exact, so the connection of the earlier
  // short-lived client must have left the table too.
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 3020; }, 30s)) << server_->OpenConnections();
  EXPECT_EQ(ProcessThreads(), threadsBefore) << "idle connections start no thread";

  for (int round = 0; round < 3; ++round) {
    // Each "X" extends the same unfinished header line, so after three rounds the head is still
    // incomplete.
    for (auto& s : slow) EXPECT_EQ(s->Send("X"), "");  // a byte now and then
    HTTPSClient client("127.0.0.1", Port());
    client.Get("/");  // throws when not served within the client's time-out
  }

  idle.clear();
  slow.clear();
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }, 30s)) << server_->OpenConnections();
  HTTPSClient client("127.0.0.1", Port());
  EXPECT_EQ(client.Get("/after").status, 200);
  limit.reset();
}

// The handler is held at the gate while its client disconnects, then must see the stop request,
// and its answer must run the undelivered hook exactly once.
TEST_F(ServerTest, ClientGoingAwayCancelsTheRequestAndItsAnswerIsUndelivered) {
  std::atomic<int> undelivered{0};
  std::atomic<bool> sawCancel{false};
  Gate gate;
  StartServer([&](ResponseWriter& w, const Request& r) {
    std::mutex m;
    std::condition_variable cv;
    // The callback runs at once, on this thread, if the stop was already requested, so `m` must
    // not be held here. It takes `m` before notifying so that the wake-up cannot fall between the
    // waiter's check and its sleep.
    std::stop_callback wake(r.clientGone, [&] {
      std::lock_guard lock(m);
      cv.notify_all();
    });
    gate.Wait();
    // Declared after the callback, so it is released first. In the opposite order the callback's
    // destructor could wait for a callback that is itself waiting for `m`.
    std::unique_lock lock(m);
    // wait_for returns the predicate's last value, so a stop that never comes leaves false after
    // ten seconds instead of hanging the test.
    sawCancel = cv.wait_for(lock, 10s, [&] { return r.clientGone.stop_requested(); });
    w.OnUndelivered([&] { undelivered.fetch_add(1); });
    w.Write("never read");
  });
  {
    RawTLSConnection raw("127.0.0.1", Port());
    ASSERT_EQ(raw.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    ASSERT_TRUE(gate.WaitForWaiters(1));
  }  // the client goes away
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return undelivered.load() == 1; }));
  EXPECT_TRUE(sawCancel.load());
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));
  // Checked again once the connection is gone, to catch a hook that ran a second time during the
  // close.
  EXPECT_EQ(undelivered.load(), 1);
}

TEST_F(ServerTest, DeliveredAnswerDoesNotRunTheUndeliveredHook) {
  std::atomic<int> undelivered{0};
  StartServer([&](ResponseWriter& w, const Request& r) {
    w.OnUndelivered([&] { undelivered.fetch_add(1); });
    w.Write(r.path);
  });
  HTTPSClient client("127.0.0.1", Port());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Get("/x").body, "/x");
  client.Close();
  // The counter is read only after the connection has ended, so a hook run by the closing itself
  // would show as well.
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));
  EXPECT_EQ(undelivered.load(), 0);
}

// Stops the server with one connection idle and one in a handler: the idle one must go at once,
// while the other still gets its complete answer.
TEST_F(ServerTest, StopLetsRequestsInFlightFinishWithinTheGrace) {
  Gate gate;
  StartServer([&](ResponseWriter& w, const Request& r) {
    if (r.path == "/slow") gate.Wait();
    w.Write(r.path);
  });
  HTTPSClient idle("127.0.0.1", Port());
  EXPECT_EQ(idle.Get("/").status, 200);
  auto inFlight =
      std::async(std::launch::async, [this] { return HTTPSClient("127.0.0.1", Port()).TryRequest("GET", "/slow"); });
  ASSERT_TRUE(gate.WaitForWaiters(1));

  // Stop() blocks while the request is in flight, so it runs on its own thread and leaves this one
  // free to open the gate.
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(10s); });
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 1; })) << "the idle connection goes at once";
  gate.Open();
  const auto answer = inFlight.get();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->body, "/slow");
  // The answer tells its client not to reuse a connection that the stopping server is about to
  // end.
  EXPECT_EQ(answer->Header("Connection"), "close");
  stopped.get();
  EXPECT_EQ(server_->OpenConnections(), 0U);
}

// The handler waits without a time-out, and the client stays connected, so the stop request from
// Stop() is what has to release it.
TEST_F(ServerTest, StopAfterTheGraceCancelsWaitingRequests) {
  StartServer([](ResponseWriter& w, const Request& r) {
    std::mutex m;
    std::condition_variable cv;
    std::stop_callback wake(r.clientGone, [&] {
      std::lock_guard lock(m);
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return r.clientGone.stop_requested(); });  // a lock request that never gets its TSE
    w.Write("cancelled");
  });
  RawTLSConnection raw("127.0.0.1", Port());
  ASSERT_EQ(raw.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  // Stopping before the request has started would find nothing to cancel, and the test would pass
  // without showing anything.
  ASSERT_TRUE(WaitFor([&] { return server_->Stats().requestsInFlight == 1; }));
  server_->Stop(100ms);
  EXPECT_EQ(server_->Stats().requestsInFlight, 0U);
}

// A TLS handshake with the given client settings: the ALPN protocol the server chose ("" for
// none), or nullopt when the handshake failed.
std::optional<std::string> Handshake(std::uint16_t port, int maxVersion, const char* ciphers, std::string_view alpn) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  // The cipher list set next governs TLS 1.2 and below only. A caller testing suites must cap the
  // version, or TLS 1.3 would be negotiated with suites of its own.
  SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
  if (ciphers != nullptr && SSL_CTX_set_cipher_list(ctx.get(), ciphers) != 1) return std::nullopt;
  const TCPConnection tcp(port);
  // Makes a silent server fail the handshake after ten seconds instead of blocking SSL_connect for
  // good.
  timeval timeout{10, 0};
  ::setsockopt(tcp.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Declared after `tcp`, so it is freed before the descriptor closes. SSL_set_fd does not take
  // over the descriptor; `tcp` remains the one that closes it.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  SSL_set_fd(ssl.get(), tcp.Fd());
  if (!alpn.empty()) {
    // OpenSSL expects the wire form, each name preceded by its length in one byte: HTTP/2 is the
    // byte 2 followed by "h2".
    SSL_set_alpn_protos(ssl.get(), reinterpret_cast<const unsigned char*>(alpn.data()),
                        static_cast<unsigned>(alpn.size()));
  }
  if (SSL_connect(ssl.get()) != 1) return std::nullopt;
  const unsigned char* chosen = nullptr;
  unsigned length = 0;
  SSL_get0_alpn_selected(ssl.get(), &chosen, &length);
  std::string protocol(reinterpret_cast<const char*>(chosen), length);
  // Sends the closing alert without waiting for the server's; the descriptor closes right
  // afterwards.
  SSL_shutdown(ssl.get());
  return protocol;
}

TEST_F(ServerTest, TLS12OffersOnlyForwardSecretAEADSuites) {
  StartServer(Echo);
  struct Case {
    const char* ciphers;
    bool works;
  };
  // The working rows name suites for both RSA and ECDSA, so the result does not hang on the
  // certificate's key type. Of the refused ones, the first row has forward secrecy but CBC instead
  // of AEAD, the second has AEAD without forward secrecy, and the third has both but uses
  // finite-field DHE.
  const Case cases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305", true},
      {"ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384", false},
      {"AES128-GCM-SHA256:AES256-GCM-SHA384", false},
      {"DHE-RSA-AES128-GCM-SHA256", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ciphers);
    EXPECT_EQ(Handshake(Port(), TLS1_2_VERSION, c.ciphers, "").has_value(), c.works);
  }
}

}  // namespace
}  // namespace ornika
