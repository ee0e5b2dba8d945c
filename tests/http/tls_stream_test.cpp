/*
 * Tests TLSStream as the server's end of a real loopback connection, with a blocking Asio client
 * at the other end. Connected runs the server's io_context on a thread of its own, and the tests
 * start operations on the stream through OnStrand, while the client is used from the test's
 * thread. Results come back through promises. The handlers capture a test's locals by reference,
 * so a test must wait for the matching future before those locals go away.
 */
#include "http/tls_stream.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "http/tls_context.hpp"
#include "support/tls_fixture.hpp"

namespace ornika {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using namespace std::chrono_literals;

// A TLSStream on an I/O thread of its own, and a synchronous Asio TLS client connected to it.
class Connected {
 public:
  // A tlsVersion of 0 leaves the client's default range of versions; another value pins it to that
  // one.
  explicit Connected(const test::TLSFixture& tls, int tlsVersion = 0) {
    auto context = NewServerTLSContext(tls.CertificatePath(), tls.KeyPath());
    if (!context) throw std::runtime_error("no server context");
    serverContext_ = *context;
    if (tlsVersion != 0) {
      SSL_CTX_set_min_proto_version(clientContext_.native_handle(), tlsVersion);
      SSL_CTX_set_max_proto_version(clientContext_.native_handle(), tlsVersion);
    }
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // One thread can connect and then accept, because the kernel completes the connection while it
    // waits in the acceptor's queue.
    client.next_layer().connect(acceptor.local_endpoint());
    // The socket gets a strand as its executor, and OnStrand posts to the executor of the stream
    // built from it.
    tcp::socket accepted(asio::make_strand(io_));
    acceptor.accept(accepted);
    stream = std::make_unique<TLSStream>(std::move(accepted), serverContext_->native_handle());
    thread_ = std::thread([this] { io_.run(); });

    std::promise<ErrorCode> handshake;
    // The server's half must be under way on the other thread before the client's blocking half
    // starts, since each waits for the other's messages.
    OnStrand([&] { stream->async_handshake([&](const ErrorCode& ec) { handshake.set_value(ec); }); });
    client.handshake(ssl::stream_base::client);
    const auto ec = handshake.get_future().get();
    if (ec) throw std::runtime_error("handshake: " + ec.message());
  }

  ~Connected() {
    // The I/O thread may be using the stream, so the socket is closed on the strand; operations
    // still pending then end with an error. Only after that can run() return, once work_ is gone
    // and the queue is empty, and the join keeps the members alive until then.
    OnStrand([this] {
      ErrorCode ignored;
      stream->next_layer().close(ignored);
    });
    work_.reset();
    thread_.join();
  }
  Connected(const Connected&) = delete;
  Connected& operator=(const Connected&) = delete;

  template <class F>
  void OnStrand(F f) {
    // Returns before `f` has run, so whatever `f` captures by reference must outlive this call.
    asio::post(stream->get_executor(), std::move(f));
  }

  // Runs `f` on the stream's strand and waits for its result.
  template <class F>
  auto OnStrandWait(F f) {
    // Must not be called from the strand: get() would block the very thread that has to run `f`.
    // `f` must return a value.
    std::promise<decltype(f())> result;
    OnStrand([&] { result.set_value(f()); });
    return result.get_future().get();
  }

  // On the strand: echoes what it reads until the connection ends, then reports how: eof after
  // a close notification from the client, answered with the server's.
  void StartEcho() {
    // One round reads up to 16 KiB, writes all of it back and starts again, so a read and a write
    // never overlap. echoEnd can be set once, so a Connected can echo to the end once.
    stream->async_read_some(echoBuffer_, 16 * 1024, [this](const ErrorCode& ec, std::size_t) {
      if (ec == asio::error::eof) {  // the client's close notification: answered with ours
        stream->async_shutdown([this](const ErrorCode& e) { echoEnd.set_value(e ? e : asio::error::eof); });
        return;
      }
      if (ec) {
        echoEnd.set_value(ec);
        return;
      }
      asio::async_write(*stream, echoBuffer_.data(), [this](const ErrorCode& e, std::size_t n) {
        if (e) {
          echoEnd.set_value(e);
          return;
        }
        // The bytes leave the buffer after the write has finished, because the write takes them
        // from there.
        echoBuffer_.consume(n);
        StartEcho();
      });
    });
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::shared_ptr<ssl::context> serverContext_;
  asio::io_context clientIo_;
  ssl::context clientContext_{ssl::context::tls_client};
  boost::beast::flat_buffer echoBuffer_;

 public:
  // Declared last and so destroyed first: the stream and the client go before the I/O and TLS
  // contexts they use.
  std::unique_ptr<TLSStream> stream;
  ssl::stream<tcp::socket> client{clientIo_, clientContext_};
  std::promise<ErrorCode> echoEnd;
};

class TLSStreamTest : public ::testing::Test {
 protected:
  test::TLSFixture tls_;
};

std::string Pattern(std::size_t size, std::size_t seed) {
  std::string s(size, '\0');
  // The i / 251 term keeps the data from repeating every 256 bytes, so lost or swapped blocks show
  // up. With seed 1, byte 0 is 7 and byte 256 is 8; without the term both would be 7.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return s;
}

TEST_F(TLSStreamTest, EchoesEveryByteInOrder) {
  struct Case {
    int version;
    const char* name;
  };
  for (const Case c : {Case{TLS1_3_VERSION, "TLS 1.3"}, Case{TLS1_2_VERSION, "TLS 1.2"}}) {
    SCOPED_TRACE(c.name);
    Connected pair(tls_, c.version);
    pair.OnStrand([&] { pair.StartEcho(); });
    std::size_t seed = 0;
    // Around the record size and beyond it: one message in several records and reads.
    for (const std::size_t size : {1UL, 100UL, 16383UL, 16384UL, 16385UL, 65536UL}) {
      SCOPED_TRACE(size);
      const std::string sent = Pattern(size, ++seed);
      std::string received(size, '\0');
      // The client writes the whole message before reading any of the echo, which meanwhile waits
      // in the socket buffers. Much larger messages could leave both ends stuck in a write.
      asio::write(pair.client, asio::buffer(sent));
      asio::read(pair.client, asio::buffer(received));
      ASSERT_TRUE(received == sent);
    }
    // The client's close notification ends the read as the end of the stream; the client's
    // shutdown returns once the server's close notification answered it.
    pair.client.shutdown();
    EXPECT_EQ(pair.echoEnd.get_future().get(), asio::error::eof);
  }
}

TEST_F(TLSStreamTest, AWriteLargerThanTheSocketTakesResumesWhereItStopped) {
  Connected pair(tls_);
  const std::string sent = Pattern(8 << 20, 3);
  std::promise<std::pair<ErrorCode, std::size_t>> wrote;
  pair.OnStrand([&] {
    asio::async_write(*pair.stream, asio::buffer(sent), [&](const ErrorCode& ec, std::size_t n) {
      wrote.set_value({ec, n});
    });
  });
  std::string received(sent.size(), '\0');
  // The client has to read before the test waits for the write: 8 MiB are not expected to fit in
  // the socket buffers, so the write ends only as the client drains them.
  asio::read(pair.client, asio::buffer(received));
  const auto [ec, n] = wrote.get_future().get();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(n, sent.size());
  EXPECT_TRUE(received == sent);
}

TEST_F(TLSStreamTest, AnIdleReadHoldsNoBufferUntilTheClientSends) {
  Connected pair(tls_);
  std::promise<std::string> got;
  // A flat_buffer starts with a capacity of 0 and allocates when space is prepared in it, so a
  // capacity still at 0 shows that the pending read has prepared none.
  boost::beast::flat_buffer buffer;
  pair.OnStrand([&] {
    pair.stream->async_read_some(buffer, 16 * 1024, [&](const ErrorCode& ec, std::size_t n) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(n, buffer.size());
      got.set_value(boost::beast::buffers_to_string(buffer.data()));
    });
  });
  // The read is pending: a round trip on the strand has passed since it started.
  EXPECT_EQ(pair.OnStrandWait([&] { return buffer.capacity(); }), 0U);
  asio::write(pair.client, asio::buffer(std::string("hello")));
  EXPECT_EQ(got.get_future().get(), "hello");
}

TEST_F(TLSStreamTest, TheServersCloseIsAnsweredByTheClient) {
  Connected pair(tls_);
  std::promise<ErrorCode> shutdown;
  pair.OnStrand([&] { pair.stream->async_shutdown([&](const ErrorCode& ec) { shutdown.set_value(ec); }); });
  char byte = 0;
  ErrorCode ec;
  pair.client.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // This sends the client's own close notification, which the server's shutdown is waiting for.
  pair.client.shutdown(ec);
  EXPECT_EQ(shutdown.get_future().get(), ErrorCode());
}

TEST_F(TLSStreamTest, AClientThatGoesAwayFailsReadsAndWrites) {
  Connected pair(tls_);
  // Gone without a close notification, the connection reset.
  pair.client.next_layer().set_option(asio::socket_base::linger(true, 0));
  // Lingering for zero seconds makes close drop the connection with a reset instead of the usual
  // orderly end.
  pair.client.next_layer().close();
  std::promise<ErrorCode> read;
  boost::beast::flat_buffer buffer;
  pair.OnStrand([&] {
    pair.stream->async_read_some(buffer, 1024, [&](const ErrorCode& ec, std::size_t) { read.set_value(ec); });
  });
  EXPECT_TRUE(read.get_future().get());

  // Writing to it fails too, with an error rather than a signal.
  const std::string large = Pattern(1 << 20, 1);
  std::promise<ErrorCode> wrote;
  pair.OnStrand([&] {
    asio::async_write(*pair.stream, asio::buffer(large),
                      [&](const ErrorCode& ec, std::size_t) { wrote.set_value(ec); });
  });
  // By default SIGPIPE would end the whole test program, so reaching this line already shows that
  // no such signal got through.
  EXPECT_TRUE(wrote.get_future().get());
}

}  // namespace
}  // namespace ornika
