// Client admission control: counts the distinct clients that sent a command within the last ten
// minutes and, while there are more than the flavour serves for the connected TSEs, delays every
// command by a fixed penalty and now and then warns about it. It never refuses a request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/writer_preferring_mutex.hpp"
#include "config/limits.hpp"

namespace ornika {

// What the authentication wrapper sees of the admission control.
class HTTPClientManagerInterface {
 public:
  virtual ~HTTPClientManagerInterface() = default;
  // Sleeps for the penalty while more clients are active than `amountOfTSEsConnected` TSEs serve.
  virtual void DelayRequestIfTooManyClients(std::size_t amountOfTSEsConnected) = 0;
  // The same, calling `beforePenalty` (when set) just before the request sleeps: a request about
  // to be slowed down lets the requests queued behind it for its TSE go on without it.
  virtual void DelayIfTooManyClients(std::size_t amountOfTSEsConnected, const std::function<void()>& beforePenalty) {
    static_cast<void>(beforePenalty);
    DelayRequestIfTooManyClients(amountOfTSEsConnected);
  }
  // Records a request from the peer "address:port" ("[IPv6]:port").
  virtual void UpdateLastRequestTime(const std::string& ipPort) = 0;
  // The clients counted as of the last counted request, without waiting for anyone.
  [[nodiscard]] virtual std::size_t CountedClients() const { return 0; }
  // Clients served per connected TSE before requests are delayed.
  [[nodiscard]] virtual int ClientsPerTSE() const { return 0; }
};

// Admission control for one request, as the wrapper of the command route runs it: records the
// peer "address:port", then delays the request while too many clients are active for
// `amountOfTSEsConnected` TSEs, calling `beforePenalty` (when set) before it sleeps.
void AdmitRequest(HTTPClientManagerInterface& manager, const std::string& ipPort, std::size_t amountOfTSEsConnected,
                  const std::function<void()>& beforePenalty = {});

// One remembered client.
struct HTTPClient {
  std::string ip;  // the client key
  std::chrono::steady_clock::time_point lastRequest;
};

// The client key of a peer address: the address without its port. "192.168.1.7:50123" gives
// "192.168.1.7", "[fe80::1]:50123" gives "fe80::1", a text without a colon is used whole.
std::string ClientKey(std::string_view ipPort);

class HTTPClientsManager final : public HTTPClientManagerInterface {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sleeper = std::function<void(std::chrono::nanoseconds)>;

  struct Options {
    int maxClients = 0;  // clients served per connected TSE
    std::chrono::nanoseconds clientExpirationTime = clientsExpirationTime;
    std::chrono::nanoseconds timePenalty = maxClientsTimePenalty;
    std::chrono::nanoseconds warningPrintTimeout = ornika::warningPrintTimeout;
    Clock clock;    // default: std::chrono::steady_clock::now
    Sleeper sleep;  // default: std::this_thread::sleep_for
  };

  explicit HTTPClientsManager(Options options);

  void DelayRequestIfTooManyClients(std::size_t amountOfTSEsConnected) override {
    DelayIfTooManyClients(amountOfTSEsConnected, {});
  }
  void DelayIfTooManyClients(std::size_t amountOfTSEsConnected, const std::function<void()>& beforePenalty) override;
  void UpdateLastRequestTime(const std::string& ipPort) override;

  [[nodiscard]] int MaxClients() const { return maxClients_; }
  [[nodiscard]] std::size_t CountedClients() const override { return counted_.load(std::memory_order_relaxed); }
  [[nodiscard]] int ClientsPerTSE() const override { return maxClients_; }
  // A copy of the remembered clients, in order of first appearance (for tests).
  [[nodiscard]] std::vector<HTTPClient> ClientsForTesting() const;
  // Writers and readers waiting for the client list right now (for tests).
  [[nodiscard]] std::size_t WaitingWritersForTesting() const { return rwMutex_.WaitingWritersForTesting(); }
  [[nodiscard]] std::size_t WaitingReadersForTesting() const { return rwMutex_.WaitingReadersForTesting(); }

 private:
  const int maxClients_;
  const std::chrono::nanoseconds clientExpirationTime_;
  const std::chrono::nanoseconds timePenalty_;
  const std::chrono::nanoseconds warningPrintTimeout_;
  const Clock clock_;
  const Sleeper sleep_;

  // Guards clients_: exclusive for UpdateLastRequestTime, shared (through the penalty sleep)
  // for DelayRequestIfTooManyClients. Prefers writers.
  mutable WriterPreferringMutex rwMutex_;
  std::vector<HTTPClient> clients_;
  // The size of clients_ as the last update left it, read without rwMutex_ (which sleeping
  // requests hold through their penalty).
  std::atomic<std::size_t> counted_{0};

  // Guards lastWarningPrint_: its test and update are one step, and many threads hold rwMutex_
  // shared at once. Empty until the first warning, so that one is written at once.
  std::mutex warningMutex_;
  std::optional<std::chrono::steady_clock::time_point> lastWarningPrint_;
};

}  // namespace ornika
