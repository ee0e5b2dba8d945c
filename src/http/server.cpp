#include "http/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "common/format.hpp"
#include "common/panic.hpp"
#include "http/connection.hpp"
#include "http/descriptor_limit.hpp"
#include "http/freed_memory.hpp"
#include "http/io_loop.hpp"
#include "http/net_address.hpp"
#include "http/server_core.hpp"
#include "http/tls_context.hpp"
#include "http/usable_cpus.hpp"
#include "logging/logger.hpp"

namespace ornika {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One event loop per I/O thread. A connection lives on one loop from its accept to its end, so
// its handlers never run at the same time and need no strand; the loops are taken in turn.
// Each loop's socket and timer services, and the descriptors of its reactor, are made now: made
// on a connection's first accept they could fail for want of descriptors, with no one to tell.
std::vector<std::unique_ptr<asio::io_context>> MakeLoops(unsigned count) {
  std::vector<std::unique_ptr<asio::io_context>> loops;
  for (unsigned i = 0; i < count; ++i) {
    auto loop = std::make_unique<asio::io_context>(1);
    [[maybe_unused]] const tcp::socket socket(*loop);
    [[maybe_unused]] const asio::steady_timer timer(*loop);
    loops.push_back(std::move(loop));
  }
  return loops;
}

unsigned IOThreadCount(const ServerOptions& options) {
  if (options.ioThreads != 0) return options.ioThreads;
  return UsableCpuCount();
}

}  // namespace

struct HTTPSServer::Impl {
  Impl(RequestHandler h, ServerOptions o) : handler(std::move(h)), options(o), loops(MakeLoops(IOThreadCount(o))) {
    for (auto& loop : loops) work.emplace_back(loop->get_executor());
  }

  RequestHandler handler;  // handed to the core by Listen
  const ServerOptions options;
  std::shared_ptr<ServerCore> core;  // made by Listen

  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::size_t nextLoop = 0;  // the loop of the next connection; on the first loop only
  // The acceptor and its retry timer run on the first loop; Stop posts their close there.
  tcp::acceptor acceptor{*loops.front()};
  asio::steady_timer retryTimer{*loops.front()};
  tcp::endpoint peer;  // of the accept in progress (one at a time)
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> acceptFailures{0};

  std::thread serveThread;  // only when started by Start
  std::mutex stopMutex;     // makes Stop run once
  bool stopped = false;

  [[nodiscard]] bool Listening() const { return acceptor.is_open() && core; }
  void RunLoops();
  void AcceptNext();
  void OnAccept(const boost::system::error_code& ec, tcp::socket socket, std::size_t loop);
};

void HTTPSServer::Impl::AcceptNext() {
  if (core->stopping.load()) return;
  const std::size_t loop = nextLoop;
  nextLoop = (nextLoop + 1) % loops.size();
  // The accept gives the client's address too, which spares each connection a system call.
  acceptor.async_accept(*loops[loop], peer, [this, loop](const boost::system::error_code& ec, tcp::socket socket) {
    OnAccept(ec, std::move(socket), loop);
  });
}

void HTTPSServer::Impl::OnAccept(const boost::system::error_code& ec, tcp::socket socket, std::size_t loop) {
  if (core->stopping.load() || ec == asio::error::operation_aborted) return;
  if (ec) {
    // Typically the process is out of descriptors. The loop must neither end nor spin: retry
    // after a pause, and say so at most once a minute.
    acceptFailures.fetch_add(1);
    if (const auto heldBack = core->acceptFailedLog.Allow()) {
      log.Error("HTTPS server: accept failed: {}; retrying every {} ({} failures not logged before)", ec.message(),
                ShortDuration(options.acceptRetryDelay), *heldBack);
    }
    retryTimer.expires_after(options.acceptRetryDelay);
    retryTimer.async_wait([this](const boost::system::error_code& e) {
      if (!e) AcceptNext();
    });
    return;
  }
  ServeConnection(core, std::move(socket), peer, loop);
  AcceptNext();
}

HTTPSServer::HTTPSServer(RequestHandler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

HTTPSServer::~HTTPSServer() { Stop(); }

Result<void> HTTPSServer::Listen(const std::string& address, const std::string& certificateFile,
                                 const std::string& keyFile) {
  const auto parsed = ParseListenAddress(address);
  if (!parsed) return std::unexpected(parsed.error());
  return Listen(*parsed, certificateFile, keyFile);
}

Result<void> HTTPSServer::Listen(const ListenAddress& address, const std::string& certificateFile,
                                 const std::string& keyFile) {
  LimitFreedMemoryKept();  // before the I/O threads and workers allocate anything
  auto tls = NewServerTLSContext(certificateFile, keyFile);
  if (!tls) return std::unexpected(tls.error());
  auto endpoint = ResolveListenAddress(address);
  if (!endpoint) return std::unexpected(endpoint.error());

  auto& acceptor = impl_->acceptor;
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (ec && endpoint->protocol() == tcp::v6() && endpoint->address().is_unspecified()) {
    *endpoint = tcp::endpoint(tcp::v4(), endpoint->port());  // a machine without IPv6
    ec.clear();
    acceptor.open(endpoint->protocol(), ec);
  }
  const auto failed = [&address, &ec](const char* step) {
    return std::unexpected(
        NewError(fmt::format("listen tcp {}: {}: {}", ListenAddressText(address), step, ec.message())));
  };
  if (ec) return failed("socket");
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return failed("setsockopt");
  if (endpoint->protocol() == tcp::v6()) {
    acceptor.set_option(asio::ip::v6_only(false), ec);  // IPv4 too
    if (ec) return failed("setsockopt");
  }
  acceptor.bind(*endpoint, ec);
  if (ec) return failed("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  impl_->port = acceptor.local_endpoint(ec).port();

  const ServerOptions& o = impl_->options;
  std::size_t maxConnections = o.maxConnections;
  if (maxConnections == 0) maxConnections = ConnectionCapFor(RaiseDescriptorLimit());
  std::size_t maxPerAddress = o.maxConnectionsPerAddress;
  if (maxPerAddress == 0 && maxConnections != 0)
    maxPerAddress = std::max<std::size_t>(1, maxConnections / kPerAddressShare);
  impl_->core =
      std::make_shared<ServerCore>(std::move(impl_->handler), o, maxConnections, maxPerAddress, impl_->loops.size());
  impl_->core->tls = *tls;
  return {};
}

std::uint16_t HTTPSServer::Port() const { return impl_->port; }

namespace {

Error NotListening() { return NewError("HTTPS server: not listening"); }

}  // namespace

void HTTPSServer::Impl::RunLoops() {
  asio::post(*loops.front(), [this] { AcceptNext(); });
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < loops.size(); ++i) {
    others.emplace_back([loop = loops[i].get()] { RunGuarded([loop] { RunIOLoop(*loop); }); });
  }
  RunIOLoop(*loops.front());
  for (auto& t : others) t.join();
}

Result<void> HTTPSServer::Serve() {
  if (!impl_->Listening()) return std::unexpected(NotListening());
  impl_->RunLoops();
  return {};
}

Result<void> HTTPSServer::Start() {
  if (!impl_->Listening()) return std::unexpected(NotListening());
  impl_->serveThread = std::thread([impl = impl_.get()] { RunGuarded([impl] { impl->RunLoops(); }); });
  return {};
}

void HTTPSServer::Stop(std::chrono::nanoseconds grace) {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.stopMutex);
    if (s.stopped) return;
    s.stopped = true;
  }
  if (s.core) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    s.core->stopping.store(true);
    asio::post(*s.loops.front(), [&s] {
      boost::system::error_code ignored;
      s.acceptor.close(ignored);
      s.retryTimer.cancel();
    });
    // Connections waiting for a request go now; those with a request in flight answer it
    // (closing afterwards) until the grace period ends.
    s.core->connections.CloseWaiting();
    if (!s.core->connections.WaitEmpty(deadline)) s.core->connections.CloseAll();
    // Closing cancels the requests in flight; every connection ends once its handler returned.
    s.core->connections.WaitEmpty();
    // A connection can end while the worker that ran its handler is still on its way out of the
    // task: Stop returns only when no task runs any more.
    s.core->workers.WaitIdle();
  }
  for (auto& guard : s.work) guard.reset();
  for (auto& loop : s.loops) loop->stop();
  if (s.serveThread.joinable()) s.serveThread.join();
}

std::size_t HTTPSServer::LoopCount() const { return impl_->loops.size(); }

void HTTPSServer::PostToEachLoop(const std::function<void(std::size_t loop)>& task) {
  for (std::size_t i = 0; i < impl_->loops.size(); ++i) asio::post(*impl_->loops[i], [task, i] { task(i); });
}

std::size_t HTTPSServer::OpenConnections() const { return impl_->core ? impl_->core->connections.Count() : 0; }

ServerStats HTTPSServer::Stats() const {
  ServerStats stats;
  stats.acceptFailures = impl_->acceptFailures.load();
  if (const auto& core = impl_->core) {
    stats.openConnections = core->connections.Count();
    stats.requestsInFlight = core->workers.InFlight();
    stats.workerThreads = core->workers.Threads();
    stats.maxConnections = core->connections.MaxConnections();
    stats.maxConnectionsPerAddress = core->connections.MaxPerAddress();
    stats.answerBytesHeld = core->answers->Held();
  }
  return stats;
}

Result<void> ListenAndServeTLS(const ListenAddress& address, const std::string& certificateFile,
                               const std::string& keyFile, RequestHandler handler) {
  HTTPSServer server(std::move(handler));
  if (auto listening = server.Listen(address, certificateFile, keyFile); !listening) return listening;
  return server.Serve();
}

}  // namespace ornika
