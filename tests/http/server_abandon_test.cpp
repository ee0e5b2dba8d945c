// Requests whose client went away, and answers whose client stopped reading: the work is not
// done, or not kept, for nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "server_fixture.hpp"

namespace ornika {
namespace {

TEST_F(ServerTest, RequestWhoseClientWentAwayBeforeItStartedIsNeverRun) {
  Gate gate;
  std::atomic<int> second{0};
  // Both requests share one order: the second waits for the first to finish.
  StartServer(RequestHandler(
      [&](ResponseWriter& w, const Request& r) {
        if (r.path == "/first") gate.Wait();
        if (r.path == "/second") second.fetch_add(1);
        w.Write(r.path);
      },
      [](const Request&) { return Placement{.onWorker = true, .orderKey = "one TSE"}; }));
  RawTLSConnection first("127.0.0.1", Port());
  ASSERT_EQ(first.Send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  ASSERT_TRUE(gate.WaitForWaiters(1));
  {
    RawTLSConnection gone("127.0.0.1", Port());
    ASSERT_EQ(gone.Send("GET /second HTTP/1.1\r\nHost: x\r\n\r\n"), "");
    gone.ShutdownSend();
    // The server closes the connection once it sees the client's end: then it knows.
    ASSERT_TRUE(gone.ReadUntilClosed(10s).closed);
  }
  gate.Open();
  EXPECT_NE(first.ReadUntil("/first", 10s).data.find("/first"), std::string::npos);
  // The second request's turn has come and gone once its connection has left the table.
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 1; }));
  EXPECT_EQ(second.load(), 0);
  EXPECT_EQ(handled_.load(), 1);
}

// An answer larger than what the sockets of both ends can hold, so that a client that reads
// nothing stops the server's write.
const std::string& LargeAnswer() {
  static const std::string answer(40 * 1024 * 1024, 'a');
  return answer;
}

TEST_F(ServerTest, AnswerToAReaderThatStoppedEndsItsConnectionAtTheWriteDeadline) {
  std::atomic<int> undelivered{0};
  ServerOptions options;
  options.writeDeadline = 200ms;
  StartServer(
      [&](ResponseWriter& w, const Request& r) {
        // Only the reader that stops gets the large answer: the other client's small one cannot
        // run into the short deadline on a slow (sanitizer) build.
        if (r.path != "/big") {
          w.Write("ok");
          return;
        }
        w.OnUndelivered([&] { undelivered.fetch_add(1); });
        w.Write(LargeAnswer());
      },
      options);
  RawTLSConnection raw("127.0.0.1", Port());
  ASSERT_EQ(raw.Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  // The client reads nothing; the server gives up on the answer and the connection.
  ASSERT_TRUE(WaitFor([&] { return server_->OpenConnections() == 0; }));
  EXPECT_EQ(undelivered.load(), 1);
  HTTPSClient other("127.0.0.1", Port());
  EXPECT_EQ(other.Get("/").status, 200);
}

TEST_F(ServerTest, ReaderThatKeepsTakingTheAnswerIsNotCutOff) {
  ServerOptions options;
  options.writeDeadline = 500ms;
  StartServer([&](ResponseWriter& w, const Request&) { w.Write(LargeAnswer()); }, options);
  RawTLSConnection raw("127.0.0.1", Port());
  ASSERT_EQ(raw.Send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"), "");
  const auto start = std::chrono::steady_clock::now();
  std::size_t received = 0;
  bool closed = false;
  while (!closed && received < LargeAnswer().size()) {
    const auto got = raw.ReadBytes(2 * 1024 * 1024, 10s);
    received += got.data.size();
    closed = got.closed;
    std::this_thread::sleep_for(100ms);  // the client's pace, not a wait for the server
  }
  const auto rest = raw.ReadUntilClosed(10s);
  received += rest.data.size();
  EXPECT_GT(received, LargeAnswer().size()) << "the whole answer, with its head";
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2 * options.writeDeadline)
      << "the answer went out faster than the deadline: the test shows nothing";
}

}  // namespace
}  // namespace ornika
