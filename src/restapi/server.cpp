#include "restapi/server.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/panic.hpp"
#include "logging/logger.hpp"
#include "restapi/connection.hpp"
#include "restapi/net_address.hpp"
#include "restapi/tls_context.hpp"

namespace ornika {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// One accepted connection: its own io_context, on which all its reads and writes run, and its
// TLS stream. Created before the accept, so that running out of descriptors shows up there.
struct Connection {
  explicit Connection(ssl::context& tls) : stream(ioc, tls) {}
  asio::io_context ioc{1};
  TLSStream stream;

  tcp::socket& Socket() { return beast::get_lowest_layer(stream).socket(); }
};

}  // namespace

struct HTTPSServer::Impl {
  Impl(RequestHandler h, ServerOptions o) : handler(std::move(h)), options(o) {}

  const RequestHandler handler;
  const ServerOptions options;
  std::shared_ptr<ssl::context> tls;
  std::atomic<bool> stopping{false};

  // The accept loop's own io_context; the acceptor and the retry timer are touched only from
  // the thread running it (Stop posts its close there).
  asio::io_context acceptIoc{1};
  tcp::acceptor acceptor{acceptIoc};
  asio::steady_timer retryTimer{acceptIoc};
  std::uint16_t port = 0;
  std::thread serveThread;  // only when started by Start
  bool stopped = false;     // Stop has run; touched only by the owner's thread

  mutable std::mutex connectionsMutex;  // guards connections and nextConnectionId
  std::condition_variable connectionsEnded;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections;
  std::uint64_t nextConnectionId = 0;

  void AcceptNext();
  void OnAccept(const boost::system::error_code& ec, const std::shared_ptr<Connection>& conn);
  void RetryLater(const std::string& failure);
  void StartConnectionThread(const std::shared_ptr<Connection>& conn);
  void ServeGuarded(Connection& conn);
  void Unregister(std::uint64_t id);
};

void HTTPSServer::Impl::AcceptNext() {
  if (stopping.load()) return;
  std::shared_ptr<Connection> conn;
  try {
    conn = std::make_shared<Connection>(*tls);
  } catch (const std::exception& e) {
    RetryLater(e.what());
    return;
  }
  acceptor.async_accept(conn->Socket(), [this, conn](const boost::system::error_code& ec) { OnAccept(ec, conn); });
}

void HTTPSServer::Impl::OnAccept(const boost::system::error_code& ec, const std::shared_ptr<Connection>& conn) {
  if (stopping.load() || ec == asio::error::operation_aborted) return;
  if (ec) {
    RetryLater(ec.message());
    return;
  }
  StartConnectionThread(conn);
  AcceptNext();
}

// A failed accept (typically the process is out of file descriptors) must neither end the
// server nor make the loop spin: report it and try again after a pause.
void HTTPSServer::Impl::RetryLater(const std::string& failure) {
  log.Errorf("HTTPS server: accept failed: %s; retrying in %s", failure, options.acceptRetryDelay);
  retryTimer.expires_after(options.acceptRetryDelay);
  retryTimer.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) AcceptNext();
  });
}

void HTTPSServer::Impl::StartConnectionThread(const std::shared_ptr<Connection>& conn) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(connectionsMutex);
    if (stopping.load()) return;
    id = nextConnectionId++;
    connections.emplace(id, conn);
  }
  try {
    // Detached: the registry above is what Stop waits on; the thread touches nothing of the
    // server after unregistering.
    std::thread([this, id, conn] {
      RunGuarded([&] { ServeGuarded(*conn); });
      Unregister(id);
    }).detach();
  } catch (const std::system_error& e) {
    Unregister(id);
    log.Errorf("HTTPS server: cannot start a thread for a connection: %s", e.what());
  }
}

// A connection's failure ends that connection only.
void HTTPSServer::Impl::ServeGuarded(Connection& conn) {
  boost::system::error_code ec;
  const auto peer = conn.Socket().remote_endpoint(ec);
  const std::string remoteAddr = ec ? std::string() : RemoteAddressText(peer);
  try {
    ServeConnection(conn.ioc, conn.stream, remoteAddr, handler, options, stopping);
  } catch (const std::exception& e) {
    log.Errorf("HTTPS server: connection from %s ended by a failure: %s", remoteAddr, e.what());
  } catch (...) {
    log.Errorf("HTTPS server: connection from %s ended by an unknown failure", remoteAddr);
  }
  conn.Socket().close(ec);
}

void HTTPSServer::Impl::Unregister(std::uint64_t id) {
  std::lock_guard lock(connectionsMutex);
  connections.erase(id);
  connectionsEnded.notify_all();
}

HTTPSServer::HTTPSServer(RequestHandler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), options)) {}

HTTPSServer::~HTTPSServer() { Stop(); }

Error HTTPSServer::Listen(const std::string& address, const std::string& certificateFile, const std::string& keyFile) {
  auto tls = NewServerTLSContext(certificateFile, keyFile);
  if (!tls) return tls.error();
  impl_->tls = *tls;
  auto endpoint = ResolveListenAddress(address);
  if (!endpoint) return endpoint.error();

  auto& acceptor = impl_->acceptor;
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (ec && endpoint->protocol() == tcp::v6() && endpoint->address().is_unspecified()) {
    *endpoint = tcp::endpoint(tcp::v4(), endpoint->port());  // a machine without IPv6
    ec.clear();
    acceptor.open(endpoint->protocol(), ec);
  }
  if (ec) return NewError(Sprintf("listen tcp %s: socket: %s", address, ec.message()));
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (endpoint->protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(false), ec);  // IPv4 too
  acceptor.bind(*endpoint, ec);
  if (ec) return NewError(Sprintf("listen tcp %s: bind: %s", address, ec.message()));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return NewError(Sprintf("listen tcp %s: listen: %s", address, ec.message()));
  impl_->port = acceptor.local_endpoint(ec).port();
  return nullptr;
}

std::uint16_t HTTPSServer::Port() const { return impl_->port; }

Error HTTPSServer::Serve() {
  if (!impl_->acceptor.is_open()) return NewError("HTTPS server: not listening");
  asio::post(impl_->acceptIoc, [this] { impl_->AcceptNext(); });
  impl_->acceptIoc.run();
  return nullptr;
}

void HTTPSServer::Start() {
  impl_->serveThread = std::thread([this] { RunGuarded([this] { Serve(); }); });
}

void HTTPSServer::Stop() {
  Impl& s = *impl_;
  if (s.stopped) return;
  s.stopped = true;
  s.stopping.store(true);
  asio::post(s.acceptIoc, [&s] {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
    s.retryTimer.cancel();
  });
  if (s.serveThread.joinable()) s.serveThread.join();

  std::unique_lock lock(s.connectionsMutex);
  for (const auto& [id, conn] : s.connections) {
    // Runs on the connection's own thread, at its next read or write.
    asio::post(conn->ioc, [c = conn.get()] {
      boost::system::error_code ignored;
      c->Socket().close(ignored);
    });
  }
  s.connectionsEnded.wait(lock, [&s] { return s.connections.empty(); });
}

std::size_t HTTPSServer::OpenConnections() const {
  std::lock_guard lock(impl_->connectionsMutex);
  return impl_->connections.size();
}

Error ListenAndServeTLS(const std::string& address, const std::string& certificateFile, const std::string& keyFile,
                        RequestHandler handler) {
  HTTPSServer server(std::move(handler));
  if (auto err = server.Listen(address, certificateFile, keyFile)) return err;
  return server.Serve();
}

}  // namespace ornika
