/*
 * Remembers when each client last sent a request and slows requests down while too many clients
 * are active. AdmitRequest is the path through it: UpdateLastRequestTime drops expired clients and
 * records the caller under the exclusive lock, then DelayIfTooManyClients compares the list's size
 * with the limit under a shared one. Expired clients are removed only by an update, so the delay
 * relies on one having run before it.
 */
#include "api/clients_manager.hpp"

#include <shared_mutex>
#include <thread>

#include "logging/logger.hpp"

namespace ornika {

// IPv6 peers must come in brackets, as otherwise the text is cut at its first colon.
std::string ClientKey(std::string_view ipPort) {
  if (ipPort.starts_with('[')) {
    const auto close = ipPort.find(']');
    if (close != std::string_view::npos) return std::string(ipPort.substr(1, close - 1));
  }
  return std::string(ipPort.substr(0, ipPort.find(':')));
}

void AdmitRequest(HTTPClientManagerInterface& manager, const std::string& ipPort, std::size_t amountOfTSEsConnected,
                  const std::function<void()>& beforePenalty) {
  // Recorded first so that the caller itself counts towards the limit.
  manager.UpdateLastRequestTime(ipPort);
  manager.DelayIfTooManyClients(amountOfTSEsConnected, beforePenalty);
}

HTTPClientsManager::HTTPClientsManager(Options options)
    : maxClients_(options.maxClients),
      clientExpirationTime_(options.clientExpirationTime),
      timePenalty_(options.timePenalty),
      warningPrintTimeout_(options.warningPrintTimeout),
      clock_(options.clock ? std::move(options.clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      sleep_(options.sleep ? std::move(options.sleep)
                           : Sleeper([](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); })) {}

void HTTPClientsManager::UpdateLastRequestTime(const std::string& ipPort) {
  const std::string ip = ClientKey(ipPort);
  std::unique_lock lock(rwMutex_);
  const auto now = clock_();
  // Runs before the search, so a client returning after its expiration is appended as a new one.
  std::erase_if(clients_, [&](const HTTPClient& c) { return now - c.lastRequest >= clientExpirationTime_; });
  for (auto& client : clients_) {
    if (client.ip == ip) {
      client.lastRequest = now;
      // Stored on this path too, since the expiry above may have shrunk the list.
      counted_.store(clients_.size(), std::memory_order_relaxed);
      return;
    }
  }
  clients_.push_back(HTTPClient{ip, now});
  counted_.store(clients_.size(), std::memory_order_relaxed);
}

void HTTPClientsManager::DelayIfTooManyClients(std::size_t amountOfTSEsConnected,
                                               const std::function<void()>& beforePenalty) {
  // Widened before multiplying to avoid int overflow. Two TSEs at 3 clients each allow 6; the
  // seventh active client delays everyone. With no TSE connected nothing is delayed.
  const auto maxClientsSupported = static_cast<std::int64_t>(amountOfTSEsConnected) * maxClients_;
  if (maxClientsSupported <= 0) return;
  // Held through the sleep: a client arriving meanwhile waits until the penalties are served.
  std::shared_lock lock(rwMutex_);
  if (static_cast<std::int64_t>(clients_.size()) <= maxClientsSupported) return;
  // Runs with the shared lock held, so it must not call UpdateLastRequestTime on this manager,
  // which would wait for that lock forever.
  if (beforePenalty) beforePenalty();
  sleep_(timePenalty_);
  // Taken only after the sleep, so that penalties of concurrent requests overlap instead of
  // queuing.
  std::lock_guard warningLock(warningMutex_);
  const auto now = clock_();
  if (!lastWarningPrint_ || now - *lastWarningPrint_ > warningPrintTimeout_) {
    log.Warn("Too many POS Clients (supported: {})", maxClientsSupported);
    lastWarningPrint_ = now;
  }
}

std::vector<HTTPClient> HTTPClientsManager::ClientsForTesting() const {
  std::shared_lock lock(rwMutex_);
  return clients_;
}

}  // namespace ornika
