// The answer budget: the bytes held for answers that are computed and not yet handed to the
// socket are bounded for the whole server and, within that, for each connection. Large WORM-store
// reads are what can take a machine's memory (22 MB of base64 each, held as long as a client
// takes to read it, on any number of connections and HTTP/2 streams), so a handler reserves
// what its answer will hold before it asks the TSE. The reservation travels with the answer and
// is given back when the answer's last byte has gone to the socket, or when the answer is dropped
// (the client reset its stream or closed the connection).
//
// A reservation that does not fit waits for room, up to the budget's wait or until its client
// goes; then the request is refused (503 with Retry-After). An answer that is alone on its
// connection, or alone in the whole budget, always fits: a budget smaller than one answer slows
// such answers down to one at a time rather than refusing them forever.
//
// Thread safety: every member may be called from any thread. The budget's lock is never held
// while anything else is called; the hook that returns freed memory runs after it is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "http/limits.hpp"
#include "http/log_throttle.hpp"

namespace ornika {

class AnswerAccount;

// Bytes of the budget held for one answer; given back when destroyed.
class AnswerReservation {
 public:
  AnswerReservation() = default;  // holds nothing
  ~AnswerReservation() { Release(); }
  AnswerReservation(AnswerReservation&& other) noexcept;
  AnswerReservation& operator=(AnswerReservation&& other) noexcept;
  AnswerReservation(const AnswerReservation&) = delete;
  AnswerReservation& operator=(const AnswerReservation&) = delete;

  // Gives back what is held beyond `bytes` (once the answer is known to need less).
  void ShrinkTo(std::size_t bytes);
  [[nodiscard]] std::size_t Bytes() const { return bytes_; }

 private:
  friend class AnswerBudget;
  AnswerReservation(std::shared_ptr<AnswerAccount> account, std::size_t bytes)
      : account_(std::move(account)), bytes_(bytes) {}
  void Release();

  std::shared_ptr<AnswerAccount> account_;
  std::size_t bytes_ = 0;
};

class AnswerBudget : public std::enable_shared_from_this<AnswerBudget> {
 public:
  struct Options {
    std::size_t totalBytes = kAnswerBudgetBytes;
    std::size_t perConnectionBytes = kAnswerBudgetPerConnectionBytes;
    // How long a reservation waits for room before its request is refused.
    std::chrono::milliseconds maxWait = kAnswerBudgetWait;
    // Called (outside the lock) when the budget is empty again after at least `returnAfterBytes`
    // were given back since the last call: the moment to hand freed memory back to the system.
    std::function<void()> returnMemory;
    std::size_t returnAfterBytes = kReturnMemoryAfterBytes;
  };

  static std::shared_ptr<AnswerBudget> New(Options options);
  static std::shared_ptr<AnswerBudget> New() { return New(Options{}); }

  // A new connection's share.
  std::shared_ptr<AnswerAccount> NewAccount();

  // Bytes reserved now, in all, and reservations waiting for room.
  [[nodiscard]] std::size_t Held() const;
  [[nodiscard]] std::size_t Waiting() const;
  [[nodiscard]] const Options& Settings() const { return options_; }

 private:
  friend class AnswerAccount;
  friend class AnswerReservation;
  explicit AnswerBudget(Options options) : options_(std::move(options)) {}

  std::optional<AnswerReservation> Reserve(const std::shared_ptr<AnswerAccount>& account, std::size_t bytes,
                                           std::stop_token cancel);
  void Release(AnswerAccount& account, std::size_t bytes);
  [[nodiscard]] bool Fits(const AnswerAccount& account, std::size_t bytes) const;

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable_any roomMade_;
  std::size_t held_ = 0;       // guarded by mutex_
  std::size_t waiting_ = 0;    // guarded by mutex_
  std::size_t givenBack_ = 0;  // since memory was last returned; guarded by mutex_
  LogThrottle refusedLog_{kOverloadLogInterval};
};

// One connection's share of the budget. The connection gives it to each request it reads.
class AnswerAccount : public std::enable_shared_from_this<AnswerAccount> {
 public:
  explicit AnswerAccount(std::shared_ptr<AnswerBudget> budget) : budget_(std::move(budget)) {}

  // Reserves `bytes` for an answer, waiting for room up to the budget's wait or until `cancel`
  // is requested; nullopt (with an error line, throttled) when no room came.
  [[nodiscard]] std::optional<AnswerReservation> Reserve(std::size_t bytes, std::stop_token cancel = {});
  // Bytes this connection's answers hold now.
  [[nodiscard]] std::size_t Held() const;

 private:
  friend class AnswerBudget;
  friend class AnswerReservation;
  const std::shared_ptr<AnswerBudget> budget_;
  std::size_t held_ = 0;  // guarded by the budget's mutex
};

}  // namespace ornika
