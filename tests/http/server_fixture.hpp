// The server tests' fixture: a real HTTPSServer on an ephemeral port of 127.0.0.1 with a fresh
// certificate, a captured process log, and a few handlers and helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http/server.hpp"
#include "support/https_client.hpp"
#include "support/memory_log_output.hpp"
#include "support/tls_fixture.hpp"
#include "support/wait_for.hpp"

namespace ornika {

using namespace std::chrono_literals;
using test::HTTPSClient;
using test::RawTLSConnection;
using test::WaitFor;

// A gate that handlers wait at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitForWaiters(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Answers with what the server handed it.
inline void Echo(ResponseWriter& w, const Request& r) {
  w.Header().Set("Content-Type", "text/plain");
  w.Write(r.method + "|" + r.target + "|" + r.path + "|" + r.rawQuery + "|" + r.remoteAddr + "|" +
          r.headers.Get("X-Test") + "|" + r.body);
}

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(RequestHandler handler, ServerOptions options = {}, const std::string& address = "127.0.0.1:0") {
    // The handler as given, counting the requests it serves.
    RequestHandler counted = handler;
    if (handler.serve) {
      counted.serve = [this, serve = handler.serve](ResponseWriter& w, const Request& r) {
        handled_.fetch_add(1);
        serve(w, r);
      };
    }
    if (handler.serveResolved) {
      counted.serveResolved = [this, serve = handler.serveResolved](ResponseWriter& w, const Request& r,
                                                                    const Resolution& resolved) {
        handled_.fetch_add(1);
        serve(w, r, resolved);
      };
    }
    server_ = std::make_unique<HTTPSServer>(std::move(counted), options);
    ASSERT_TRUE(server_->Listen(address, tls_.CertificatePath(), tls_.KeyPath()));
    ASSERT_NE(server_->Port(), 0);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }
  std::uint16_t Port() const { return server_->Port(); }

  // Options whose request deadline makes stall tests take milliseconds.
  static ServerOptions Quick() {
    ServerOptions o;
    o.requestDeadline = 300ms;
    o.handshakeDeadline = 300ms;
    o.tlsShutdownTimeout = 100ms;
    o.maxHeadBytes = 1024;
    o.maxBodyBytes = 2048;
    o.lingeringCloseTime = 2s;
    return o;
  }

  std::shared_ptr<test::MemoryLogOutput> logOutput_ = std::make_shared<test::MemoryLogOutput>();
  test::ScopedProcessLogger logger_{test::NewMemoryLogger(Level::Info, logOutput_)};
  test::TLSFixture tls_;
  std::atomic<int> handled_{0};
  std::unique_ptr<HTTPSServer> server_;
};

}  // namespace ornika
